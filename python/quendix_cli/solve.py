"""`quendix solve`: the LP optimum of a multi-commodity file, by HiGHS."""

from __future__ import annotations

import argparse
import json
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
    add_time_limit(parser, help="stop HiGHS after S seconds")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    problem = load_problem(args.input, "solve")
    with reported_as(f"cannot solve {args.input}"):
        result = solver.solve(problem, time_limit=args.time_limit)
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
    objective = "" if result.objective is None else f", objective {result.objective:.15g}"
    return (f"{path}: {result.status}{objective}, {result.iterations} iterations, {result.seconds:.3f} s "
            f"(LP of {result.columns} columns and {result.rows} rows, passed to HiGHS in "
            f"{result.build_seconds:.3f} s)")
