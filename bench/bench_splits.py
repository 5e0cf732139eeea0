"""The three supply splits against the fastest equivalent a user would write
with numpy, on one supply dict of 1,000,000 nodes and K = 50.

    python bench/bench_splits.py [--quick] [--repeat N] [--nodes N] [--commodities K]

The supplies sum to zero; half of the nodes are non-zero (supply nodes with
magnitudes 1..10000 and demand nodes sharing the same total), the rest are
transit nodes. Target: every split at least 3x faster than its numpy
counterpart.

The numpy counterparts take the same dict and return the same kind of dict
(node id -> list of K ints, ascending ids), so both sides pay the Python
conversions; the numpy-only figure (arrays in, array out) is printed too.
The numpy side does no balancing pass: moving single units between
commodities node after node is a sequential loop that numpy cannot
vectorise, so leaving it out favours numpy.
"""

from __future__ import annotations

import os
import sys

import numpy as np

import common


# --------------------------------------------------------------------------
# Conversions a numpy user needs around the core


def dict_to_arrays(data: dict[int, int]) -> tuple[np.ndarray, np.ndarray]:
    ids = np.fromiter(data.keys(), dtype=np.int64, count=len(data))
    values = np.fromiter(data.values(), dtype=np.int64, count=len(data))
    order = np.argsort(ids, kind="stable")
    return ids[order], values[order]


def arrays_to_dict(ids: np.ndarray, matrix: np.ndarray) -> dict[int, list[int]]:
    return dict(zip(ids.tolist(), matrix.tolist()))


# --------------------------------------------------------------------------
# numpy splits, arrays in, (ids, matrix) out


def numpy_uniform(ids: np.ndarray, supplies: np.ndarray, k: int):
    """Quotient everywhere, the remainder units dealt out cyclically with a
    cursor that runs on from node to node: the uniform split before
    balancing, exactly."""
    magnitude = np.abs(supplies)
    quotient, remainder = np.divmod(magnitude, k)
    start = (np.cumsum(remainder) - remainder) % k
    extra = (np.arange(k)[None, :] - start[:, None]) % k < remainder[:, None]
    return ids, np.sign(supplies)[:, None] * (quotient[:, None] + extra)


def numpy_spread(ids: np.ndarray, supplies: np.ndarray, k: int, seed: int):
    """K-1 cut points per node drawn over [0, |s|], sorted, differenced."""
    rng = np.random.default_rng(seed)
    keep = supplies != 0
    ids, supplies = ids[keep], supplies[keep]
    magnitude = np.abs(supplies)[:, None]
    cuts = rng.integers(0, magnitude, size=(supplies.size, k - 1), endpoint=True)
    cuts.sort(axis=1)
    parts = np.diff(cuts, axis=1, prepend=0, append=magnitude)
    return ids, np.sign(supplies)[:, None] * parts


def numpy_dirichlet_multinomial(ids: np.ndarray, supplies: np.ndarray, k: int, concentration: float,
                                seed: int):
    """Dirichlet shares for every node, then one multinomial per node, both
    over all nodes in single calls."""
    rng = np.random.default_rng(seed)
    keep = supplies != 0
    ids, supplies = ids[keep], supplies[keep]
    shares = rng.dirichlet(np.full(k, concentration), size=supplies.size)
    counts = rng.multinomial(np.abs(supplies), shares)
    return ids, np.sign(supplies)[:, None] * counts


def numpy_stick_breaking(ids: np.ndarray, supplies: np.ndarray, k: int, concentration: float, seed: int):
    """The same distribution by sequential beta-binomial steps: a loop over
    the K commodities, each step vectorised over all nodes."""
    rng = np.random.default_rng(seed)
    keep = supplies != 0
    ids, supplies = ids[keep], supplies[keep]
    remaining = np.abs(supplies)
    out = np.empty((supplies.size, k), dtype=np.int64)
    for i in range(k - 1):
        share = rng.beta(concentration, concentration * (k - 1 - i), size=supplies.size)
        drawn = rng.binomial(remaining, share)
        out[:, i] = drawn
        remaining = remaining - drawn
    out[:, k - 1] = remaining
    return ids, np.sign(supplies)[:, None] * out


# --------------------------------------------------------------------------


def check_uniform_equivalence(quendix) -> None:
    """On supplies that are all positive the balancing pass has nothing to
    do, so the numpy uniform split must give quendix's result exactly."""
    rng = np.random.default_rng(7)
    data = {int(i): int(v) for i, v in zip(rng.permutation(200) + 1, rng.integers(0, 500, 200))}
    expected = quendix.split_supplies_uniform(data, 7)
    got = arrays_to_dict(*numpy_uniform(*dict_to_arrays(data), 7))
    assert got == expected, "numpy uniform split differs from quendix"


def check_shape(name: str, result: dict, data: dict, k: int) -> None:
    """Every vector has K entries summing to the node's supply."""
    for node in list(result)[:1000]:
        vector = result[node]
        assert len(vector) == k and sum(vector) == data[node], f"{name}: bad vector for node {node}"


def main() -> None:
    def extra(parser):
        parser.add_argument("--nodes", type=int, default=None)
        parser.add_argument("--commodities", type=int, default=50)
        parser.add_argument("--concentration", type=float, default=3.0)

    args = common.parse_args(__doc__.splitlines()[0], extra)
    import quendix

    nodes = args.nodes or (50_000 if args.quick else 1_000_000)
    k, c, seed = args.commodities, args.concentration, 42
    rng = np.random.default_rng(3)
    supplies = common.balanced_supplies(rng, nodes, 0.5, 10_000)
    data = {i + 1: int(v) for i, v in enumerate(supplies.tolist())}
    nonzero = int(np.count_nonzero(supplies))
    common.heading(f"Splits: {nodes:,} nodes ({nonzero:,} non-zero, sum 0), K = {k}, best of {args.repeat}")
    check_uniform_equivalence(quendix)

    ids, values = dict_to_arrays(data)
    cases = [
        ("split_supplies_uniform", lambda: quendix.split_supplies_uniform(data, k),
         {"uniform (divmod + cyclic remainder)": lambda i, v: numpy_uniform(i, v, k)}),
        ("split_supplies_spread", lambda: quendix.split_supplies_spread(data, k, seed),
         {"spread (sorted integers + diff)": lambda i, v: numpy_spread(i, v, k, seed)}),
        ("split_supplies_beta_binomial", lambda: quendix.split_supplies_beta_binomial(data, k, c, seed),
         {"dirichlet + multinomial": lambda i, v: numpy_dirichlet_multinomial(i, v, k, c, seed),
          "beta/binomial loop over K": lambda i, v: numpy_stick_breaking(i, v, k, c, seed)}),
    ]
    verdicts = common.Verdicts()
    rows = []
    for name, ours, peers in cases:
        try:
            check_shape(name, ours(), data, k)
            ours_load = os.getloadavg()[0]
            ours_time = common.best_of(ours, args.repeat)
        except BaseException as err:  # a core still missing shows up as an internal error
            common.note(f"{name} could not run: {type(err).__name__}: {err}")
            verdicts.missing(f"{name}: numpy time / quendix time", ">= 3", "core not available")
            continue
        best_peer = None
        for label, core in peers.items():
            check_shape(label, arrays_to_dict(*core(ids, values)), data, k)
            peer_load = os.getloadavg()[0]
            core_time = common.best_of(lambda: core(ids, values), args.repeat)
            full_time = common.best_of(lambda: arrays_to_dict(*core(*dict_to_arrays(data))), args.repeat)
            rows.append([name, label, ours_time, full_time, core_time, full_time / ours_time,
                         core_time / ours_time, f"{ours_load:.2f} / {peer_load:.2f}"])
            if best_peer is None or full_time < best_peer[1]:
                best_peer = (label, full_time, core_time)
        verdicts.at_least(f"{name}: numpy ({best_peer[0]}) time / quendix time", best_peer[1] / ours_time, 3)
        verdicts.rows.append(("  (numpy without the dict conversions)", best_peer[2] / ours_time, "info", ""))
    common.print_table(["split", "numpy counterpart", "quendix s", "numpy dict->dict s", "numpy arrays s",
                        "ratio dict->dict", "ratio arrays", "load before (quendix / numpy)"], rows)
    common.note("quendix includes its balancing pass; the numpy side does none (that favours numpy)")
    common.note("ratio = numpy time / quendix time; the target uses the dict->dict figure, which does "
                "the same work as the module function (same input, same output)")
    common.note("numpy uniform is checked to give quendix's exact result on supplies that need no balancing")
    verdicts.print()


if __name__ == "__main__":
    sys.exit(main())
