"""The readers and the writer on every core against the same calls on one
core: load_min_instance, save_multi_commodity_instance and
load_multi_commodity_instance of the 8,000,000-arc instance (K = 10,
randomized capacities and costs: every arc line carries both expanded
groups), with `cp` and `wc -l` of the same files as floors.

    python bench/bench_cores.py [--quick] [--repeat N] [--commodities K]

Every figure is wall clock, since the calls use several threads, measured
in child processes that take turns round by round ("every core": the
process may run on all of the machine's cores; "one core": it is bound to
one, so the module uses one thread). Each round prints the load average
before it and how much faster two threads hash than one at that moment
(2.0 on two idle cores): on a shared machine other work shows there.
Targets: save and load_multi_commodity_instance at least 1.6x faster on
every core than on one, on two cores.
"""

from __future__ import annotations

import os
import sys

import common
from bench_suite import parallelism

SETTINGS = dict(method=1, randomize_caps=True, randomize_costs=True, seed=42)

CHILD = """
import json, os, sys, time
if {one_core}:
    os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import quendix
min_path, mc_path, k, settings = {min_path!r}, {mc_path!r}, {k}, {settings!r}

def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result

load_min, instance = timed(lambda: quendix.load_min_instance(min_path))
data = quendix.generate_multi_commodity_data(instance, k, **settings)
save, _ = timed(lambda: quendix.save_multi_commodity_instance(mc_path, instance, data))
del data
load_mc, parsed = timed(lambda: quendix.load_multi_commodity_instance(mc_path))
print(json.dumps({{"load_min": load_min, "save": save, "load_mc": load_mc}}))
"""

CALLS = [("load_min", "load_min_instance"), ("save", "save_multi_commodity_instance"),
         ("load_mc", "load_multi_commodity_instance")]


def load() -> str:
    return ", ".join(f"{x:.2f}" for x in os.getloadavg())


def run_child(one_core: bool, min_path, mc_path, k: int) -> dict:
    code = CHILD.format(one_core=one_core, min_path=str(min_path), mc_path=str(mc_path), k=k, settings=SETTINGS)
    info, _ = common.run_python_child(code)
    return info


def main() -> None:
    if "--wall" not in sys.argv:
        sys.argv.append("--wall")  # several threads: the clock on the wall
    args = common.parse_args(__doc__.splitlines()[0],
                             lambda p: p.add_argument("--commodities", type=int, default=10))
    k = args.commodities
    foundation = common.foundation_min(args.quick)
    mc_path = common.DATA / f"{foundation.stem}_k{k}_cores.mc"
    copy = common.DATA / "cores_copy.tmp"
    cores = len(os.sched_getaffinity(0))

    common.heading(f"{foundation.name}, K = {k}: every core ({cores}) against one, wall clock, "
                   f"best of {args.repeat} rounds")
    best = {"every core": {}, "one core": {}}
    rows = []
    for round_number in range(1, args.repeat + 1):
        for variant in ("every core", "one core"):
            before, offered = load(), parallelism()
            times = run_child(variant == "one core", foundation, mc_path, k)
            rows.append([f"round {round_number}, {variant}", *(times[key] for key, _ in CALLS), before,
                         offered])
            for key, _ in CALLS:
                best[variant][key] = min(best[variant].get(key, float("inf")), times[key])
    common.print_table(["run", *(name for _, name in CALLS), "load average before", "2-thread hash speed-up"],
                       rows)

    subprocess_floor = [("wc -l", ["wc", "-l", str(foundation)], foundation),
                        ("cp", ["cp", str(mc_path), str(copy)], mc_path),
                        ("wc -l", ["wc", "-l", str(mc_path)], mc_path)]
    floors = {}
    for name, argv, path in subprocess_floor:
        floors[(name, path)] = (common.best_of_command(argv, args.repeat), load())
    copy.unlink(missing_ok=True)

    min_mb, mc_mb = common.file_mb(foundation), common.file_mb(mc_path)
    every, one = best["every core"], best["one core"]
    common.heading("Best of each, against one core and against the floors")
    table = [
        ["load_min_instance", min_mb, every["load_min"], one["load_min"], one["load_min"] / every["load_min"],
         "wc -l", floors[("wc -l", foundation)][0], every["load_min"] / floors[("wc -l", foundation)][0]],
        ["save_multi_commodity_instance", mc_mb, every["save"], one["save"], one["save"] / every["save"],
         "cp", floors[("cp", mc_path)][0], every["save"] / floors[("cp", mc_path)][0]],
        ["load_multi_commodity_instance", mc_mb, every["load_mc"], one["load_mc"], one["load_mc"] / every["load_mc"],
         "wc -l", floors[("wc -l", mc_path)][0], every["load_mc"] / floors[("wc -l", mc_path)][0]],
    ]
    common.print_table(["call", "MB", "every core s", "one core s", "one / every", "floor", "floor s",
                        "every / floor"], table)
    for (name, path), (_, at) in floors.items():
        common.note(f"{name} {path.name}: load average {at} when measured")
    common.note("writes and cp go to the page cache; nothing is synced to disk; the file is rewritten in "
                "every round")

    verdicts = common.Verdicts()
    verdicts.rows.append(("load_min_instance: one core / every core", one["load_min"] / every["load_min"],
                          "info", ""))
    verdicts.at_least("save: one core / every core", one["save"] / every["save"], 1.6)
    verdicts.at_least("load_multi_commodity_instance: one core / every core", one["load_mc"] / every["load_mc"],
                      1.6)
    verdicts.rows.append(("  save: every core / cp", every["save"] / floors[("cp", mc_path)][0], "info", ""))
    verdicts.print()
    if not os.environ.get("QUENDIX_BENCH_KEEP"):
        mc_path.unlink(missing_ok=True)


if __name__ == "__main__":
    sys.exit(main())
