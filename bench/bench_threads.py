"""Threads while the module works: how long a 10 ms ticker thread waits
during a generate_multi_commodity_data call of about two seconds, and two
seeds generated on two threads against one after the other.

    python bench/bench_threads.py [--quick] [--repeat N] [--commodities K]

Both figures are wall clock (they are about threads), each with the load
average measured just before: on a shared machine other work shows there,
and so does the longest gap of the same ticker on an idle interpreter,
printed beside each round. The verdicts take the best round of N, as the
timings of the other benchmarks do.
The instance is the first 2,000,000 arcs of the foundation instance (quick:
its 400,000-arc form), with randomized capacities and costs. Targets: no
tick gap over 50 ms; two threads at least 1.7x faster than one after the
other on a two-core machine. Each round also times two threads hashing
against one (bench_suite's calibration): how much of a second core the
machine offers at the time.
"""

from __future__ import annotations

import os
import resource
import threading
import time

import common
from bench_suite import parallelism

SETTINGS = dict(method=2, randomize_caps=True, randomize_costs=True, cap_zero=True, cap_zero_param=0.1)
ARCS = 2_000_000


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def load() -> str:
    return ", ".join(f"{x:.2f}" for x in os.getloadavg())


class Ticker:
    """Sleeps 10 ms at a time and records the gaps between wake-ups."""

    def __init__(self) -> None:
        self.gaps: list[float] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self) -> None:
        last = time.perf_counter()
        while not self._stop.is_set():
            time.sleep(0.01)
            now = time.perf_counter()
            self.gaps.append(now - last)
            last = now

    def __enter__(self) -> "Ticker":
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._stop.set()
        self._thread.join()


def tick_gaps(quendix, instance, k: int, repeat: int) -> tuple[list, float]:
    rows = []
    best = float("inf")
    for _ in range(repeat):
        before = load()
        with Ticker() as idle:
            time.sleep(1.0)
        with Ticker() as ticker:
            start = time.perf_counter()
            data = quendix.generate_multi_commodity_data(instance, k, seed=7, **SETTINGS)
            seconds = time.perf_counter() - start
        del data
        gaps = sorted(ticker.gaps)
        best = min(best, gaps[-1])
        rows.append((f"{seconds:.2f} s call", len(gaps), gaps[len(gaps) // 2] * 1e3,
                     gaps[int(len(gaps) * 0.99)] * 1e3, gaps[-1] * 1e3, max(idle.gaps) * 1e3, before))
    return rows, best


def seeds_on_threads(quendix, instance, k: int, repeat: int) -> tuple[list, float]:
    def generate(seed: int) -> None:
        quendix.generate_multi_commodity_data(instance, k, seed=seed, **SETTINGS)

    rows = []
    best_serial = best_threads = float("inf")
    for _ in range(repeat):
        offered = parallelism()
        before = load()
        cpu, start = cpu_seconds(), time.perf_counter()
        generate(1)
        generate(2)
        serial = time.perf_counter() - start
        rows.append(("one after the other", serial, (cpu_seconds() - cpu) / serial, before, f"{offered:.2f}"))
        best_serial = min(best_serial, serial)

        before = load()
        threads = [threading.Thread(target=generate, args=(seed,)) for seed in (1, 2)]
        cpu, start = cpu_seconds(), time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        at_once = time.perf_counter() - start
        rows.append(("two threads", at_once, (cpu_seconds() - cpu) / at_once, before, ""))
        best_threads = min(best_threads, at_once)
    return rows, best_serial / best_threads


def main() -> None:
    args = common.parse_args(__doc__.splitlines()[0], lambda p: p.add_argument("--commodities", type=int,
                                                                               default=10))
    import quendix

    source = common.foundation_min(args.quick)
    path = source if args.quick else common.head_of_min(source, ARCS)
    instance = quendix.load_min_instance(str(path))
    common.note(f"{path.name}: {len(instance.capacities):,} arcs, K = {args.commodities}, {SETTINGS}")
    verdicts = common.Verdicts()

    rows, longest = tick_gaps(quendix, instance, args.commodities, args.repeat)
    common.heading("A 10 ms ticker thread during one generate call (ms)")
    common.print_table(["call", "ticks", "median gap", "p99 gap", "longest gap", "idle longest", "load before"],
                       rows)
    verdicts.at_most("longest tick gap during generate, best round (ms)", longest * 1e3, 50.0)

    rows, speedup = seeds_on_threads(quendix, instance, args.commodities, args.repeat)
    common.heading("Two seeds: one after the other, then on two threads (wall s)")
    # CPU seconds per wall second above 1 show both threads on a core at once.
    common.print_table(["run", "wall s", "CPU s / wall s", "load before", "hashing on 2 threads"], rows)
    verdicts.at_least(f"two threads vs one after the other ({os.cpu_count()} CPUs)", speedup, 1.7)
    verdicts.print()


if __name__ == "__main__":
    main()
