"""Writes a random NETGEN-shaped DIMACS .min instance.

Supply nodes and demand nodes carry balanced amounts, arcs join random
nodes with random capacities and costs, and a share of the arcs repeats an
earlier (tail, head) pair so that the instance has parallel arcs.

    python tools/make_min.py OUT.min --nodes 1000 --arcs 8000 [--seed 1]
"""

from __future__ import annotations

import argparse
import random


def write_instance(path: str, nodes: int, arcs: int, seed: int = 1, sources: int | None = None,
                   parallel_share: float = 0.03, total_supply: int | None = None) -> None:
    rng = random.Random(seed)
    sources = sources if sources is not None else max(1, nodes // 20)
    sinks = sources
    total = total_supply if total_supply is not None else 100 * sources
    supply = _split(rng, total, sources)
    demand = _split(rng, total, sinks)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(f"c random NETGEN-shaped instance, seed {seed}\n")
        out.write(f"p min {nodes} {arcs}\n")
        for i, amount in enumerate(supply):
            out.write(f"n {i + 1} {amount}\n")
        for i, amount in enumerate(demand):
            out.write(f"n {nodes - i} {-amount}\n")
        chunk: list[str] = []
        previous: list[tuple[int, int]] = []
        for _ in range(arcs):
            if previous and rng.random() < parallel_share:
                tail, head = previous[rng.randrange(len(previous))]
            else:
                tail = rng.randint(1, nodes)
                head = rng.randint(1, nodes - 1)
                head += head >= tail
                if len(previous) < 4096:
                    previous.append((tail, head))
            chunk.append(f"a {tail} {head} 0 {rng.randint(1, 1000)} {rng.randint(1, 100)}\n")
            if len(chunk) >= 65536:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def _split(rng: random.Random, total: int, parts: int) -> list[int]:
    cuts = sorted(rng.randint(0, total) for _ in range(parts - 1))
    bounds = [0, *cuts, total]
    return [bounds[i + 1] - bounds[i] for i in range(parts)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--nodes", type=int, default=1000)
    parser.add_argument("--arcs", type=int, default=8000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    write_instance(args.output, args.nodes, args.arcs, args.seed)


if __name__ == "__main__":
    main()
