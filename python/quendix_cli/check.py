"""`quendix check`: is a multi-commodity file sound, and can each commodity route its supply?"""

from __future__ import annotations

import argparse
import json
from typing import Any, Final

from quendix_tools import feasibility, soundness
from quendix_tools.feasibility import FeasibilityReport

from .errors import reported_as
from .solver_input import load_problem

NOT_FEASIBLE: Final = 1


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "check",
        help="check that a multi-commodity file is sound and every commodity feasible",
        description="Report what in the file does not add up (counts against the header, node totals "
        "against their values, negative capacities, lower bounds above capacities), then test every "
        "commodity alone, on its own capacities and the bundles, with a max-flow (OR-Tools; pip install "
        "'quendix[solve]'): a commodity that cannot route its supply is named with the reason, a set of "
        f"nodes whose supply the arcs leaving it cannot carry. Exit status 0 when the file is sound and every "
        f"commodity feasible, {NOT_FEASIBLE} when not, 2 for a usage or input error.",
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    parser.add_argument("--json", action="store_true", help="print the result as one JSON object")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    problem = load_problem(args.input, "check")
    findings = soundness.findings(problem)
    with reported_as(f"cannot check {args.input}"):
        report = feasibility.check(problem)
    if args.json:
        print(json.dumps({"file": args.input, "sound": not findings, "findings": findings, **report.as_dict()}))
    else:
        print(render(args.input, findings, report))
    return 0 if report.feasible and not findings else NOT_FEASIBLE


def render(path: str, findings: list[str], report: FeasibilityReport) -> str:
    lines = [f"{path}: {finding}" for finding in findings]
    lines += [f"{path}: commodity {v.commodity}: {v.reason}" for v in report.infeasible]
    lines += [f"{path}: note: {note}" for note in report.notes]
    count = len(report.commodities)
    verdict = ("every commodity can route its supply" if report.feasible
               else f"{len(report.infeasible)} of {count} commodities cannot route their supply")
    sound = "sound" if not findings else f"{len(findings)} problem{'s' if len(findings) != 1 else ''} in the file"
    lines.append(f"{path}: {sound}; {verdict} ({count} commodities checked in {report.seconds:.3f} s)")
    return "\n".join(lines)
