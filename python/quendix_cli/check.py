"""`quendix check`: is a multi-commodity file sound, can each commodity route its supply, and (with
--joint) can all of them at once?"""

from __future__ import annotations

import argparse
import json
from typing import Any, Final

from quendix_tools.flow import coupling, feasibility
from quendix_tools.flow import problem as flow_problem
from quendix_tools.flow.coupling import Congestion
from quendix_tools.flow.feasibility import FeasibilityReport
from quendix_tools.survey import Finding, check_multi_commodity, problems

from .errors import reported_as
from .options import add_json
from .solver_input import opened_instance

NOT_SOUND_OR_FEASIBLE: Final = 1


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "check",
        help="check that a multi-commodity file is sound and every commodity feasible",
        description="Report what in the file the lenient reader accepts but does not add up (skipped "
        "lines, field counts against K and the header, counts against the header, node totals against "
        "their values, negative capacities, lower bounds above capacities), then test every commodity "
        "alone, on its own capacities and the bundles, with a max flow (native, the commodities on "
        "threads): a commodity that cannot route its supply is named with the reason, a set of "
        "nodes whose net supply the arcs leaving it cannot carry. With --joint, also test the commodities "
        "together: the congestion (the least lambda such that every commodity meets its supplies with "
        "0 <= f[a,k] <= c[a,k] and sum_k f[a,k] <= lambda * up[a] on every arc, by HiGHS) is at most 1 "
        "exactly when they can share the joint capacities. Exit status 0 when the file is sound and "
        f"every commodity feasible (and, with --joint, the file jointly feasible), {NOT_SOUND_OR_FEASIBLE} "
        "when not, 2 for a usage or input error.",
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    add_json(parser)
    parser.add_argument("--joint", action="store_true",
                        help="also test whether the commodities can route their supplies together (an LP)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    with opened_instance(args.input, "check") as (source, record):
        with reported_as(f"cannot check {source.name}"):
            findings = problems(check_multi_commodity(source.path, record))
        report: FeasibilityReport | None = None
        joint: Congestion | None = None
        untestable: str | None = None
        try:
            problem = flow_problem.from_parsed(source.path, record)
        except ValueError as exc:
            # Rows without K values: the findings say where; there is no instance to test.
            untestable = str(exc)
        else:
            with reported_as(f"cannot check {source.name}"):
                report = feasibility.check(problem)
                joint = coupling.congestion(problem) if args.joint else None
    if args.json:
        print(json.dumps({"file": args.input, "sound": not findings,
                          "findings": [finding.as_dict() for finding in findings],
                          "untestable": untestable, **(report.as_dict() if report else {"feasible": None}),
                          **(joint_dict(joint) if args.joint else {})}))
    else:
        print(render(args.input, findings, report, untestable, joint))
    passed = not findings and report is not None and report.feasible
    if args.joint:
        passed = passed and joint is not None and coupling.is_jointly_feasible(joint.value)
    return 0 if passed else NOT_SOUND_OR_FEASIBLE


def joint_dict(joint: Congestion | None) -> dict[str, Any]:
    value = None if joint is None else joint.value
    return {"jointly_feasible": None if joint is None else coupling.is_jointly_feasible(value), "congestion": value}


def joint_verdict(joint: Congestion) -> str:
    if joint.value is None:
        return "jointly infeasible: a commodity cannot route its supply even on its own capacities"
    if coupling.is_jointly_feasible(joint.value):
        return f"jointly feasible: congestion {joint.value:.9g}"
    return (f"jointly infeasible: together the commodities need {joint.value:.9g} times the joint capacities "
            f"(congestion above 1)")


def render(name: str, findings: list[Finding], report: FeasibilityReport | None, untestable: str | None,
           joint: Congestion | None = None) -> str:
    lines = [finding.located(name) for finding in findings]
    sound = "sound" if not findings else f"{len(findings)} kind{'s' if len(findings) != 1 else ''} of problem"
    if report is None:
        lines.append(f"{name}: {sound}; the commodities cannot be tested: {untestable}")
        return "\n".join(lines)
    lines += [f"{name}: commodity {v.commodity}: {v.reason}" for v in report.infeasible]
    lines += [f"{name}: note: {note}" for note in report.notes]
    count = len(report.commodities)
    verdict = ("every commodity can route its supply" if report.feasible
               else f"{len(report.infeasible)} of {count} commodities cannot route their supply")
    lines.append(f"{name}: {sound}; {verdict} ({count} commodities checked in {report.seconds:.3f} s)")
    if joint is not None:
        lines.append(f"{name}: {joint_verdict(joint)} ({joint.seconds:.3f} s)")
    return "\n".join(lines)
