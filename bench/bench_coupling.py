"""Coupling measures against their peers, wall clock (the independent optimum runs on every core).

1. On a 1M-arc file with K = 10 (--quick: 20,000 arcs): `coupling.measure` (independent optimum,
   congestion LP, coupled LP) against `solve.solve` alone (the coupled LP).
2. On a file of the foundation's size (8M arcs; --quick: 400,000), its supplies small enough for
   every commodity to be feasible, made multi-commodity with K = 10: the
   independent optimum (the native network simplex per commodity, the commodities on threads
   over the usable cores, wall clock) against LEMON's network simplex on the `.min` (its solve's
   CPU time), times K. Target: independent optimum / (K x LEMON) <= 1.5. LEMON's figure is CPU
   time and ours wall clock, so a loaded machine counts against us: the CPU time of ours is
   printed beside it.
3. On the same file: the per-commodity feasibility check (`feasibility.check`, the native max flow
   per commodity on one shared arc layout, the commodities on threads over the usable cores), wall
   clock per commodity, with the CPU time of its threads beside it. Target: at most 2 s per
   commodity.

Every figure is printed with the load average at the time it was taken.

    python bench/bench_coupling.py [--quick] [--skip-lemon] [--skip-one-thread] [--only lp|independent|check]
                                    [--lp-arcs N]
"""

from __future__ import annotations

import json
import os
import time
from pathlib import Path

import common

COMMODITIES = 10
SETTINGS = dict(method=0, randomize_caps=True, randomize_costs=True, seed=1)
LP_SIZES = {True: (2_500, 20_000), False: (125_000, 1_000_000)}
INDEPENDENT_SIZES = {True: (common.QUICK_NODES, common.QUICK_ARCS), False: (common.FULL_NODES, common.FULL_ARCS)}
# The foundation files' supplies (up to 20,000 at a tenth of the nodes) are beyond what arcs of
# capacity 1..1,000 carry, so no commodity could route its supply: these files have few, small
# supplies. Random arcs alone leave some nodes without a leaving or an entering arc (about
# e^-8 of them at 8 arcs a node), so a supply could be stranded: the first arcs form a cycle
# through every node, of capacity 1,000, which makes the network strongly connected.
SUPPLY_SHARE, SUPPLY_MAGNITUDE = 0.01, 60


def load() -> str:
    return f"{os.getloadavg()[0]:.2f}"


def multi_commodity(source: Path) -> Path:
    """`source` made multi-commodity (K = 10, spread, randomized capacities and costs, no zeroing,
    so that every commodity can route its supply), written once into bench/data."""
    return common.generated_file(source, COMMODITIES, SETTINGS, "_coupling")


def feasible_min(nodes: int, arcs: int, seed: int = 1) -> Path:
    """A random NETGEN-shaped .min (the foundation's arcs, the first `nodes` of them a cycle
    through every node) with small supplies, written once."""
    import numpy as np

    path = common.DATA / f"coupling_{nodes}n_{arcs}a_cycle.min"
    if path.exists():
        return path
    common.DATA.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(seed)
    supplies = common.balanced_supplies(rng, nodes, SUPPLY_SHARE, SUPPLY_MAGNITUDE)
    tail = rng.integers(1, nodes, size=arcs, endpoint=True)
    head = rng.integers(1, nodes - 1, size=arcs, endpoint=True)
    head += head >= tail
    cap = rng.integers(1, 1000, size=arcs, endpoint=True)
    cost = rng.integers(1, 100, size=arcs, endpoint=True)
    cycle = rng.permutation(nodes) + 1
    tail[:nodes], head[:nodes], cap[:nodes] = cycle, np.roll(cycle, -1), 1000
    ids = np.flatnonzero(supplies) + 1
    with open(path.with_suffix(".tmp"), "wb") as out:
        out.write(f"c coupling benchmark instance: {nodes} nodes, {arcs} arcs, seed {seed}\n"
                  f"p min {nodes} {arcs}\n".encode())
        out.write(common.render(ids.size, [b"n ", ids, b" ", supplies[ids - 1], b"\n"]))
        for lo in range(0, arcs, 1_000_000):
            hi = min(arcs, lo + 1_000_000)
            out.write(common.render(hi - lo, [b"a ", tail[lo:hi], b" ", head[lo:hi], b" 0 ", cap[lo:hi], b" ",
                                              cost[lo:hi], b"\n"]))
    path.with_suffix(".tmp").replace(path)
    return path


def wall(fn):
    start, cpu = time.perf_counter(), time.process_time()
    result = fn()
    return result, time.perf_counter() - start, time.process_time() - cpu, load()


def compare_lp(args, verdicts: common.Verdicts) -> None:
    from quendix_tools.flow import coupling, solve
    from quendix_tools.flow import problem as flow_problem

    nodes, arcs = LP_SIZES[args.quick] if args.lp_arcs is None else (max(2, args.lp_arcs // 8), args.lp_arcs)
    source = feasible_min(nodes, arcs)
    mcf = multi_commodity(source)
    problem = flow_problem.load(mcf)
    common.heading(f"coupling vs solve on {mcf.name} ({arcs:,} arcs, K = {COMMODITIES}), wall clock, one run each")
    common.note("these figures are wall-clock seconds of a single run (not CPU, not best of N); the load "
                "average beside each is taken as the run ends")
    solved, solve_wall, solve_cpu, solve_load = wall(lambda: solve.solve(problem))
    limit = args.lp_time_limit
    measured, measure_wall, measure_cpu, measure_load = wall(lambda: coupling.measure(problem, time_limit=limit))
    steps = measured.steps
    if measured.status == coupling.TIME_LIMIT:
        done = ", ".join(steps) or "nothing"
        common.note(f"coupling.measure stopped at its time limit of {limit:g} s ({done} done): the ratio below "
                    "is a lower bound")
    common.print_table(["step", "wall s", "CPU s (this process)", "load"], [
        [f"solve.solve ({solved.status})", solve_wall, solve_cpu, solve_load],
        [f"coupling.measure ({measured.status})", measure_wall, measure_cpu, measure_load],
        ["  independent optimum (native network simplex, commodities on threads)",
         steps.get("independent", float("nan")), "", ""],
        ["  coupled LP", steps.get("coupled", float("nan")), "", ""],
        ["  congestion LP (from the coupled optimum)", steps.get("congestion", float("nan")), "", ""],
    ])
    common.note(f"LP: {measured.columns:,} columns, {measured.rows:,} rows; congestion {measured.congestion}, "
                f"gap {measured.coupling_gap}")
    stopped = " (a lower bound: stopped at its limit)" if measured.status == coupling.TIME_LIMIT else ""
    verdicts.rows.append((f"coupling / solve (wall){stopped}", measure_wall / solve_wall, "info", ""))
    if "congestion" in steps and "coupled" in steps:
        verdicts.rows.append(("congestion LP / coupled LP (wall)", steps["congestion"] / steps["coupled"], "info",
                              ""))


def compare_independent(args, verdicts: common.Verdicts) -> None:
    from quendix_tools.flow import coupling
    from quendix_tools.flow import problem as flow_problem

    source = feasible_min(*INDEPENDENT_SIZES[args.quick])
    mcf = multi_commodity(source)
    problem = flow_problem.load(mcf)
    common.heading(f"independent optimum on {mcf.name} (K = {COMMODITIES}) vs LEMON's network simplex on "
                   f"{source.name}, times K")
    independent, ind_wall, ind_cpu, ind_load = wall(lambda: coupling.independent_optimum(problem))
    rows = [[f"independent optimum, every usable core ({len(independent.infeasible)} infeasible alone), wall",
             ind_wall, ind_load],
            ["  the same, CPU of all its threads", ind_cpu, ind_load]]
    one_wall = None
    if not args.skip_one_thread:
        one, one_wall, _, one_load = wall(lambda: coupling.independent_optimum(problem, workers=1))
        assert one.costs == independent.costs
        rows.append(["independent optimum, one thread, wall", one_wall, one_load])
    lemon = None
    if not args.skip_lemon and common.ensure_apt(["liblemon-dev"], "/usr/include/lemon/network_simplex.h"):
        exe = common.compile_cpp(common.BENCH / "lemon_network_simplex.cpp", common.DATA / "lemon_network_simplex")
        start = time.perf_counter()
        out, _, _ = common.run_child([str(exe), str(source)])
        lemon_wall = time.perf_counter() - start
        lemon = json.loads(out)
        rows.append([f"LEMON NetworkSimplex on the .min ({lemon['status']}), solve CPU x K",
                     lemon["solve_cpu_seconds"] * COMMODITIES, load()])
        rows.append(["  (one LEMON run, read included, wall)", lemon_wall, load()])
    common.print_table(["step", "seconds", "load"], rows)
    if one_wall is not None:
        common.note(f"every usable core ({coupling.parallel.usable_cores()}) / one thread: {one_wall / ind_wall:.2f}x "
                    "speed-up")
    if lemon is not None:
        ratio = ind_wall / (lemon["solve_cpu_seconds"] * COMMODITIES)
        verdicts.at_most("independent optimum / (K x LEMON solve)", ratio, 1.5)
    else:
        verdicts.missing("independent optimum vs LEMON", "<= 1.5", "LEMON skipped or unavailable")


def measure_check(args, verdicts: common.Verdicts) -> None:
    from quendix_tools.flow import feasibility
    from quendix_tools.flow import problem as flow_problem

    source = feasible_min(*INDEPENDENT_SIZES[args.quick])
    mcf = multi_commodity(source)
    problem = flow_problem.load(mcf)
    common.heading(f"per-commodity check on {mcf.name} (K = {COMMODITIES}), wall clock")
    report, check_wall, check_cpu, check_load = wall(lambda: feasibility.check(problem))
    workers = min(feasibility.parallel.usable_cores(), problem.num_commodities)
    per_commodity = check_wall / problem.num_commodities
    common.print_table(["step", "seconds", "load"], [
        [f"check, {workers} threads ({len(report.infeasible)} infeasible), wall", check_wall, check_load],
        ["  wall per commodity", per_commodity, check_load],
        ["  wall per commodity and thread", per_commodity * workers, check_load],
        ["  CPU of all its threads (the shared arc layout included)", check_cpu, check_load],
        ["  CPU per commodity", check_cpu / problem.num_commodities, check_load],
    ])
    common.note("on a loaded machine the threads wait for a core: the CPU figures are the steadier ones")
    verdicts.at_most("check: wall seconds per commodity", per_commodity, 2.0)


PARTS = {"lp": compare_lp, "independent": compare_independent, "check": measure_check}


def main() -> None:
    def options(parser) -> None:
        parser.add_argument("--skip-lemon", action="store_true", help="leave out the LEMON network simplex run")
        parser.add_argument("--only", choices=list(PARTS), help="run one comparison only")
        parser.add_argument("--skip-one-thread", action="store_true",
                            help="leave out the one-thread run of the independent optimum (it doubles the full run)")
        parser.add_argument("--lp-arcs", type=int, help="arcs of the coupling vs solve file (default 1M; quick 20,000)")
        parser.add_argument("--lp-time-limit", type=float,
                            help="seconds coupling.measure may take in the coupling vs solve comparison (default: "
                                 "none); at the limit the steps it finished are printed")

    args = common.parse_args("quendix coupling against solve and LEMON", options)
    verdicts = common.Verdicts()
    for name, compare in PARTS.items():
        if args.only in (None, name):
            compare(args, verdicts)
    verdicts.print()


if __name__ == "__main__":
    main()
