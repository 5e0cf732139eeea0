"""`quendix tighten`: a copy of a multi-commodity file whose joint capacities give a chosen congestion."""

from __future__ import annotations

import argparse
import math
from typing import Any

from quendix_tools.flow import tighten

from .errors import CliError, reported_as
from .files import file_kind
from .solver_input import load_problem


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "tighten",
        help="scale the joint capacities so that the file's congestion is L",
        description="Write OUT, equal to FILE except that every arc's up becomes ceil(up * lambda*/L) (0 stays "
        "0), lambda* being FILE's congestion: the least lambda such that every commodity meets its supplies "
        "with 0 <= f[a,k] <= c[a,k] and sum_k f[a,k] <= lambda * up[a] on every arc (HiGHS; pip install "
        "'quendix[solve]'). OUT's congestion is then L, up to the rounding, and never above it; a file whose "
        "congestion is above 1 is loosened until it is jointly feasible. The factor lambda*/L, rounded up to "
        f"{tighten.SIGNIFICANT_DIGITS} significant digits, is recorded in a comment line after the first line "
        "with the target and FILE's SHA-256. Files with a non-zero lower bound, without supply, or with a "
        "commodity that cannot route its supply alone are refused. Prints OUT's congestion, recomputed on "
        "OUT. Exit status 0, or 2 for a usage or input error.",
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    parser.add_argument("--congestion", type=float, required=True, metavar="L",
                        help="the congestion wanted, 0 < L <= 1")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the file to write")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    target = args.congestion
    if not (math.isfinite(target) and 0 < target <= 1):
        raise CliError(f"--congestion must lie in (0, 1], not {target}")
    file_kind(args.input)  # OUT is FILE's bytes rewritten: a pipe could be read only once
    problem = load_problem(args.input, "tighten")
    with reported_as(f"cannot tighten {args.input}"):
        result = tighten.tighten(args.input, target, args.output, problem=problem)
    print(render(args.input, args.output, result))
    return 0


def render(source: str, output: str, result: tighten.Tightened) -> str:
    after = "not computed" if result.congestion is None else f"{result.congestion:.9g}"
    return (f"{output}: congestion {after} (target {result.record.target!r}; {source}'s congestion "
            f"{result.source_congestion:.9g}, up scaled by {result.record.factor})")
