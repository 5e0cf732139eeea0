"""quendix bench's own cost, its parallel runs, and the exports it writes for users' solvers:

1. the harness's cost per run over 100 tiny instances: the wall-clock time of the whole
   benchmark minus the solvers' own times, per run (target: at most 0.3 s);
2. 24 instances on --jobs 2 against --jobs 1, wall clock, with the load beside each figure;
3. each export's MB/s and peak memory on a multi-commodity file (default: the first
   --arcs arcs of the foundation instance with K = --commodities; the full target is the
   1M-arc, K = 50 file), each export in a fresh process; target: lp at most 1.5x mps in
   time and in peak memory.

    python bench/bench_harness.py [--quick] [--arcs N] [--commodities K] [--only overhead|jobs|exports]
"""

from __future__ import annotations

import csv
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import common
from common import MB

TINY_RUNS = 100
JOB_INSTANCES = 24


def load() -> str:
    return "load " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def family(folder: Path, count: int, base: Path, k: int) -> list[str]:
    import quendix

    instance = quendix.load_min_instance(str(base))
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for seed in range(1, count + 1):
        data = quendix.generate_multi_commodity_data(instance, k, 1, randomize_costs=True, seed=seed)
        path = folder / f"i{seed:03d}.mcf"
        quendix.save_multi_commodity_instance(str(path), instance, data)
        paths.append(str(path))
    return paths


def bench_wall(paths: list[str], out: Path, jobs: int, solvers: tuple[str, ...]) -> tuple[float, list[dict]]:
    from quendix_tools.benchmark import harness

    shutil.rmtree(out, ignore_errors=True)
    started = time.perf_counter()
    outcome = harness.bench(paths, str(out), harness.Options(solvers=solvers), jobs=jobs)
    return time.perf_counter() - started, outcome.rows


def overhead(args, verdicts: common.Verdicts, scratch: Path) -> None:
    tiny = common.REPO / "examples" / "netgen_small.min"
    paths = family(scratch / "tiny", TINY_RUNS if not args.quick else 20, tiny, 2)
    common.heading(f"Harness cost per run: {len(paths)} tiny instances ({tiny.name}, K = 2), highs-simplex, "
                   "--jobs 1")
    before = load()
    wall, rows = bench_wall(paths, scratch / "out-tiny", 1, ("highs-simplex",))
    solver = sum(float(row["seconds"]) for row in rows)
    per_run = (wall - solver) / len(rows)
    common.print_table(["runs", "wall s", "solvers' own s", "harness s per run", "load before / after"],
                       [[len(rows), wall, solver, per_run, f"{before} / {load()}"]])
    common.note("a run's cost: a fork of the warm fork server (the interpreter, numpy, the package and the "
                "solver libraries are imported once), reading the file, and the harness's bookkeeping: "
                "results.csv rewritten, the summary and the profile at the end")
    verdicts.at_most("harness seconds per run beyond the solver's", per_run, 0.3)


def parallel(args, verdicts: common.Verdicts, scratch: Path) -> None:
    base = Path(__file__).resolve().parents[2] / "shared" / "instances" / "netgen_8_08a.min"
    count = JOB_INSTANCES if not args.quick else 8
    paths = family(scratch / "jobs", count, base, 3)
    common.heading(f"{count} instances ({base.name}, K = 3), highs-simplex and ortools-glop: --jobs 2 "
                   "against --jobs 1, wall clock")
    rows = []
    walls = {}
    for jobs in (1, 2):
        before = load()
        walls[jobs], _ = bench_wall(paths, scratch / f"out-j{jobs}", jobs, ("highs-simplex", "ortools-glop"))
        rows.append([f"--jobs {jobs}", walls[jobs], f"{before} / {load()}"])
    common.print_table(["jobs", "wall s", "load before / after"], rows)
    common.note(f"{os.cpu_count()} CPUs; the machine is shared, so the speed-up depends on the load")
    verdicts.rows.append(("--jobs 1 wall / --jobs 2 wall", walls[1] / walls[2], "info", ""))


EXPORT_CODE = """
import json, os, sys, time
from quendix_tools import export
from quendix_tools.flow import problem
p = problem.load(sys.argv[1])
started = time.perf_counter()
report = export.export(p, sys.argv[2], sys.argv[3])
seconds = time.perf_counter() - started
for path in export.output_paths(sys.argv[2], sys.argv[3]):
    os.unlink(path)
print(json.dumps({"seconds": seconds, "bytes": report.bytes_written}))
"""

LOAD_CODE = """
import json, sys
from quendix_tools.flow import problem
problem.load(sys.argv[1])
print(json.dumps({}))
"""


def exports(args, verdicts: common.Verdicts, scratch: Path) -> None:
    import quendix

    source = common.head_of_min(common.foundation_min(args.quick), args.arcs)
    mcf = common.DATA / f"{source.stem}_k{args.commodities}_bench.mcf"
    if not mcf.exists():
        instance = quendix.load_min_instance(str(source))
        data = quendix.generate_multi_commodity_data(instance, args.commodities, 0, randomize_caps=True,
                                                     randomize_costs=True, cap_zero=True, cap_zero_param=0.1, seed=1)
        quendix.save_multi_commodity_instance(str(mcf), instance, data)
    common.heading(f"Exports of {mcf.name} ({common.file_mb(mcf):.0f} MB, {args.arcs:,} arcs, K = "
                   f"{args.commodities}), each in a fresh process")
    _, base_peak, _ = common.run_child([sys.executable, "-c", LOAD_CODE, str(mcf)])
    rows, figures = [], {}
    for fmt in ("mnetgen", "pprn", "mps", "lp"):
        before = load()
        stdout, peak, _ = common.run_child([sys.executable, "-c", EXPORT_CODE, str(mcf), fmt,
                                            str(scratch / f"out.{fmt}")])
        result = json.loads(stdout.strip().splitlines()[-1])
        figures[fmt] = (result["seconds"], peak)
        rows.append([fmt, result["seconds"], result["bytes"] / MB, result["bytes"] / MB / result["seconds"],
                     peak / common.MIB, (peak - base_peak) / common.MIB, f"{before} / {load()}"])
    common.print_table(["format", "wall s", "MB", "MB/s", "peak MiB", "peak beyond loading MiB", "load"], rows)
    common.note(f"loading the file alone peaks at {base_peak / common.MIB:.0f} MiB")
    verdicts.at_most("lp export time / mps export time", figures["lp"][0] / figures["mps"][0], 1.5)
    verdicts.at_most("lp export peak / mps export peak", figures["lp"][1] / figures["mps"][1], 1.5)


def main() -> None:
    def extra(parser) -> None:
        parser.add_argument("--arcs", type=int, default=None, help="arcs of the export instance (default 1,000,000; "
                            "quick 100,000)")
        parser.add_argument("--commodities", type=int, default=None, help="K of the export instance (default 50; "
                            "quick 10)")
        parser.add_argument("--only", choices=("overhead", "jobs", "exports"))

    args = common.parse_args("quendix bench: the harness's cost, --jobs, the exports", extra)
    args.arcs = args.arcs or (100_000 if args.quick else 1_000_000)
    args.commodities = args.commodities or (10 if args.quick else 50)
    verdicts = common.Verdicts()
    with tempfile.TemporaryDirectory(prefix="bench-harness-", dir=common.DATA if common.DATA.exists() else None) as d:
        scratch = Path(d)
        for name, part in (("overhead", overhead), ("jobs", parallel), ("exports", exports)):
            if args.only in (None, name):
                part(args, verdicts, scratch)
    verdicts.print()


if __name__ == "__main__":
    main()
