"""`quendix solve`: the LP optimum of a multi-commodity file, by HiGHS."""

from __future__ import annotations

import argparse
import json
import os
import time
from typing import Any, Final

from quendix_tools.flow import solve as solver
from quendix_tools.flow.solve import SolveResult

from .errors import reported_as
from .options import add_json, add_time_limit
from .solver_input import load_problem

# Exit statuses beside 0 (optimal) and 2 (a usage or input error).
NO_SOLUTION: Final = 1  # infeasible or unbounded
NO_ANSWER: Final = 3  # time limit or another stop before an answer
WITHOUT_SOLUTION: Final = (solver.INFEASIBLE, solver.UNBOUNDED, solver.INFEASIBLE_OR_UNBOUNDED)


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "solve",
        help="solve a multi-commodity file's LP with HiGHS",
        description="Build the multi-commodity flow LP from the file and solve it with HiGHS (pip install "
        "'quendix[solve]'). Prints the status, the objective, the iteration count and the time. Exit "
        f"status 0 when optimal, {NO_SOLUTION} when infeasible or unbounded, {NO_ANSWER} when stopped by "
        "the time limit, 2 for a usage or input error.",
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    add_json(parser)
    add_time_limit(parser, help="stop after S seconds, reading the file and building the model included; the "
                   "best objective and bound found by then are reported")
    parser.set_defaults(run=run)


def process_start() -> float:
    """When this process started, on the ``time.monotonic()`` clock: the time limit counts the
    interpreter's start-up too, as the user's clock does (now, where /proc is missing)."""
    now = time.monotonic()
    try:
        with open("/proc/self/stat", "rb") as stream:
            # Field 22, after the command name in parentheses (which may hold spaces).
            ticks = int(stream.read().rsplit(b")", 1)[1].split()[19])
        since = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError, AttributeError):
        return now
    return now - min(max(since, 0.0), 10.0)


def run(args: argparse.Namespace) -> int:
    started = process_start()

    def work(left: float | None) -> SolveResult:
        problem = load_problem(args.input, "solve")
        with reported_as(f"cannot solve {args.input}"):
            return solver.solve(problem, time_limit=left, started=time.monotonic())

    # In a child process: HiGHS may not look at its clock for seconds, and Ctrl-C cannot reach
    # it while it runs; the child is killed at the limit, or at once on Ctrl-C.
    result = solver.isolated(work, args.time_limit, started)
    if args.json:
        print(json.dumps({"file": args.input, **result.as_dict()}))
    else:
        print(render(args.input, result))
    return exit_status(result)


def exit_status(result: SolveResult) -> int:
    if result.status == solver.OPTIMAL:
        return 0
    return NO_SOLUTION if result.status in WITHOUT_SOLUTION else NO_ANSWER


def render(path: str, result: SolveResult) -> str:
    if result.status == solver.OPTIMAL:
        found = "" if result.objective is None else f", objective {result.objective:.15g}"
    else:
        found = (", best objective " + ("none" if result.objective is None else f"{result.objective:.15g}")
                 + ", bound " + ("none" if result.bound is None else f"{result.bound:.15g}")
                 if result.status == solver.TIME_LIMIT else "")
    if result.reason:
        found += f" ({result.reason})"
    if not result.columns:
        return f"{path}: {result.status}{found} after {result.seconds:.3f} s (stopped before HiGHS said anything)"
    return (f"{path}: {result.status}{found}, {result.iterations} iterations, {result.seconds:.3f} s "
            f"(LP of {result.columns} columns and {result.rows} rows, passed to HiGHS in "
            f"{result.build_seconds:.3f} s)")
