"""Memory of generated and read-back records when groups do not vary per
commodity: K = 100 on a 2.1M-arc file.

    python bench/bench_stored_groups.py [--quick] [--commodities K]

Each figure is the peak RSS of a fresh child process (GNU time):
  - baseline: load the instance and split its supplies (the partition alone);
  - generate: load the instance and generate with nothing randomized;
  - read back: load the multi-commodity file that generate wrote;
  - randomized capacities, costs, both: generate with those groups varying,
    and the file written then read back.
Targets: generate and read back without randomization at most 1.3x the
baseline; with randomization at most 20 bytes per (arc, commodity) for each
group that varies, counted as the peak above the baseline (a group kept per
commodity costs 8 bytes per value, so both groups together come to about
17 bytes).
"""

from __future__ import annotations

import common
from common import DATA, MIB

ARCS, NODES = 2_100_000, 262_144
QUICK_ARCS, QUICK_NODES = 200_000, 25_000

CHILD = """
import json, quendix
instance = quendix.load_min_instance({min_path!r})
{work}
print(json.dumps({{"arcs": {arcs}}}))
"""

BASELINE = "partition = quendix.split_supplies_uniform(instance.supplies, {k})"
GENERATE = """data = quendix.generate_multi_commodity_data(instance, {k}, 1, {options})
quendix.save_multi_commodity_instance({out!r}, instance, data)"""
READ_BACK = """
import json, quendix
parsed = quendix.load_multi_commodity_instance({path!r})
print(json.dumps({{}}))
"""

CASES = [
    ("nothing randomized", "", 0),
    ("randomized capacities", "randomize_caps=True", 1),
    ("randomized costs", "randomize_costs=True", 1),
    ("both randomized", "randomize_caps=True, randomize_costs=True", 2),
]


def main() -> None:
    args = common.parse_args(__doc__.splitlines()[0], lambda p: p.add_argument("--commodities", type=int,
                                                                               default=100))
    k = args.commodities
    arcs, nodes = (QUICK_ARCS, QUICK_NODES) if args.quick else (ARCS, NODES)
    DATA.mkdir(parents=True, exist_ok=True)
    min_path = DATA / f"netgen_{nodes}n_{arcs}a.min"
    if not min_path.exists():
        common.write_min_fast(min_path, nodes, arcs)
    common.note(f"{min_path.name}: {common.file_mb(min_path):.0f} MB, K = {k}, uniform split")

    def child(work: str) -> int:
        _, peak = common.run_python_child(CHILD.format(min_path=str(min_path), work=work, arcs=arcs))
        return peak

    baseline = child(BASELINE.format(k=k))
    rows = [("instance + partition (baseline)", baseline / MIB, 1.0, "", "", "")]
    verdicts = common.Verdicts()
    for name, options, varying in CASES:
        out = DATA / f"stored_groups_k{k}.mcf"
        generate = child(GENERATE.format(k=k, options=options, out=str(out)))
        _, read_back = common.run_python_child(READ_BACK.format(path=str(out)))
        size = common.file_mb(out)
        out.unlink()
        per_value = [(peak - baseline) / (arcs * k) for peak in (generate, read_back)]
        for label, peak, extra in (("generate", generate, per_value[0]), ("read back", read_back, per_value[1])):
            per_group = extra / varying if varying else float("nan")
            rows.append((f"{label}, {name}", peak / MIB, peak / baseline, extra, per_group,
                         f"{size:.0f} MB file" if label == "read back" else ""))
            if varying:
                verdicts.at_most(f"{label}, {name}: bytes per (arc, commodity) above baseline", extra,
                                 20.0 * varying)
            else:
                verdicts.at_most(f"{label}, {name}: peak / baseline", peak / baseline, 1.3)
    common.heading(f"Peak RSS, {arcs:,} arcs, K = {k}")
    common.print_table(["process", "peak MiB", "x baseline", "B/(arc,K) above", "per group", ""], rows)
    verdicts.print()


if __name__ == "__main__":
    main()
