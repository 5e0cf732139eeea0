"""The solver-facing tools on the foundation instance made multi-commodity
(K = 10, spread split, randomized capacities and costs, capacity zeroing 0.1):

1. exports to mnetgen, pprn, mps and lp, in MB/s, against the module's own
   multi-commodity writer on the same instance (their peak memory: bench_harness.py);
2. handing the LP to HiGHS from arrays against HiGHS reading the same LP from
   its mps file (the instance cut to its first 400,000 arcs: HiGHS reads a
   multi-gigabyte mps file for minutes);
3. the per-commodity feasibility check (one native max flow per commodity, on threads)
   against LEMON's network simplex solving the single-commodity .min once,
   per commodity.

    python bench/bench_solvers.py [--quick] [--repeat N] [--skip-lemon] [--only exports|lp|check]

Target: the LP from arrays at least 20x faster than HiGHS reading its mps
file. The other ratios are reported without a target.
"""

from __future__ import annotations

import gc
import json
import os
import sys
from pathlib import Path

import common
from common import MB

COMMODITIES = 10
SETTINGS = dict(method=0, randomize_caps=True, randomize_costs=True, cap_zero=True, cap_zero_param=0.1, seed=1)
LP_ARCS = 400_000


def multi_commodity_file(source: Path) -> Path:
    """The foundation instance made multi-commodity, written once into bench/data."""
    return common.generated_file(source, COMMODITIES, SETTINGS)


def compare_exports(source: Path, args, verdicts: common.Verdicts) -> None:
    import quendix
    from quendix_tools import export
    from quendix_tools.flow import problem as flow_problem

    mcf = multi_commodity_file(source)
    common.heading(f"Exports of {mcf.name} ({common.file_mb(mcf):.0f} MB), best of {args.repeat}")
    instance = quendix.load_min_instance(str(source))
    data = quendix.generate_multi_commodity_data(instance, COMMODITIES, **SETTINGS)
    out = common.DATA / "export_out"
    written = common.DATA / "writer_out.mcf"
    writer = common.best_of(lambda: quendix.save_multi_commodity_instance(str(written), instance, data),
                            args.repeat)
    writer_mb = common.file_mb(written)
    written.unlink()
    del data
    gc.collect()

    start = common.clock()
    problem = flow_problem.load(mcf)
    load_seconds = common.clock() - start
    rows = [["module writer (save_multi_commodity_instance)", writer, writer_mb, writer_mb / writer, 1.0]]
    for fmt in ("mnetgen", "pprn", "mps", "lp"):
        sizes = []

        def run() -> None:
            sizes.append(export.export(problem, fmt, out).bytes_written / MB)
            for path in export.output_paths(fmt, out):
                os.unlink(path)

        seconds = common.best_of(run, 1 if fmt in ("mps", "lp") and not args.quick else args.repeat)
        rate = sizes[-1] / seconds
        rows.append([f"export --format {fmt}", seconds, sizes[-1], rate, rate / (writer_mb / writer)])
    common.print_table(["writer", "seconds", "MB written", "MB/s", "MB/s vs module writer"], rows)
    common.note(f"reading the file into arrays (module reader, lower-bound scan, numbering) took "
                f"{load_seconds:.2f} s before the exports and is not in their times")
    common.note("the mps file of this instance holds one column per open (arc, commodity): "
                f"{int(problem.usable.sum()):,} columns")
    for row in rows[1:]:
        verdicts.rows.append((f"{row[0]}: MB/s / module writer's MB/s", row[4], "info", ""))


def compare_lp_handover(source: Path, args, verdicts: common.Verdicts) -> None:
    from quendix_tools.flow import problem as flow_problem
    from quendix_tools.flow import lp_model
    from quendix_tools import export
    from quendix_tools.flow.solve import highs, pass_model

    head = common.head_of_min(source, LP_ARCS) if not args.quick else source
    mcf = multi_commodity_file(head)
    problem = flow_problem.load(mcf)
    mps = common.DATA / f"{mcf.stem}.mps"
    export.export(problem, "mps", mps)
    common.heading(f"The LP of {mcf.name} into HiGHS: from arrays vs readModel of its mps file "
                   f"({common.file_mb(mps):.0f} MB), best of {args.repeat}")

    def from_arrays() -> object:
        solver = highs()
        pass_model(solver, lp_model.build(problem))
        return solver

    def from_file() -> object:
        solver = highs()
        solver.readModel(str(mps))
        return solver

    arrays = common.best_of(from_arrays, args.repeat)
    reading = common.best_of(from_file, args.repeat)
    check_same = from_arrays().getLp(), from_file().getLp()
    same = (check_same[0].num_col_, check_same[0].num_row_) == (check_same[1].num_col_, check_same[1].num_row_)
    mps.unlink()
    common.print_table(["route", "seconds", "ratio"], [["lp_model.build + passModel (arrays)", arrays, 1.0],
                                                       ["Highs.readModel (mps file)", reading, reading / arrays]])
    common.note(f"{check_same[0].num_col_:,} columns, {check_same[0].num_row_:,} rows; "
                f"both routes give the same shape: {same}")
    verdicts.at_least("LP: readModel time / from-arrays time", reading / arrays, 20)


def compare_check(source: Path, args, verdicts: common.Verdicts) -> None:
    from quendix_tools.flow import feasibility
    from quendix_tools.flow import problem as flow_problem

    mcf = multi_commodity_file(source)
    common.heading(f"check on {mcf.name} (K = {COMMODITIES}) vs LEMON's network simplex on {source.name}")
    start = common.clock()
    problem = flow_problem.load(mcf)
    load_seconds = common.clock() - start
    start = common.clock()
    report = feasibility.check(problem)
    check_seconds = common.clock() - start
    per_commodity = check_seconds / COMMODITIES
    rows = [["load (reader, lower bounds, numbering)", load_seconds, float("nan")],
            [f"feasibility.check, {COMMODITIES} commodities", check_seconds, per_commodity]]
    lemon = None
    if not args.skip_lemon and common.ensure_apt(["liblemon-dev"], "/usr/include/lemon/network_simplex.h"):
        exe = common.compile_cpp(common.BENCH / "lemon_network_simplex.cpp", common.DATA / "lemon_network_simplex")
        out, _, _ = common.run_child([str(exe), str(source)])
        lemon = json.loads(out)
        rows.append([f"LEMON NetworkSimplex on the .min ({lemon['status']})", lemon["solve_cpu_seconds"],
                     lemon["solve_cpu_seconds"]])
    common.print_table(["step", "CPU seconds", "per commodity"], rows)
    infeasible = [v.commodity for v in report.infeasible]
    common.note(f"feasible commodities: {COMMODITIES - len(infeasible)} of {COMMODITIES}"
                + (f" (infeasible: {infeasible})" if infeasible else ""))
    common.note("LEMON's time is the solve alone (its DIMACS read excluded); its figure is CPU time "
                "whatever --wall says")
    if lemon is not None:
        verdicts.rows.append(("check per commodity / LEMON solve", per_commodity / lemon["solve_cpu_seconds"],
                              "info", ""))
    else:
        verdicts.missing("check vs LEMON", "info", "LEMON skipped or unavailable")


PARTS = {"exports": compare_exports, "lp": compare_lp_handover, "check": compare_check}


def main() -> None:
    def options(parser) -> None:
        parser.add_argument("--skip-lemon", action="store_true", help="leave out the LEMON network simplex run")
        parser.add_argument("--only", choices=list(PARTS), help="run one comparison only")

    args = common.parse_args("quendix export / solve / check against their peers", options)
    source = common.foundation_min(args.quick)
    verdicts = common.Verdicts()
    for name, compare in PARTS.items():
        if args.only in (None, name):
            compare(source, args, verdicts)
    verdicts.print()
    sys.stdout.flush()


if __name__ == "__main__":
    main()
