"""`quendix coupling`: how much the commodities of a file compete for its arcs."""

from __future__ import annotations

import argparse
import json
from typing import Any, Final

from quendix_tools.flow import coupling
from quendix_tools.flow.coupling import CouplingReport

from .errors import reported_as
from .options import add_json, add_time_limit
from .solver_input import load_problem

JOINTLY_INFEASIBLE: Final = 1
TIME_LIMIT: Final = 3

DEFINITIONS: Final = """\
measures (arcs a, commodities k, capacities c[a,k], joint capacities up[a]):
  independent optimum  the sum over k of the min-cost flow of commodity k alone, with
                       0 <= f[a,k] <= min(c[a,k], up[a]) (a network simplex, one problem per commodity)
  coupled optimum      the multi-commodity LP that quendix solve builds (HiGHS)
  coupling gap         (coupled - independent) / max(1, |coupled|)
  congestion           the least lambda such that every commodity meets its supplies with
                       0 <= f[a,k] <= c[a,k] and sum_k f[a,k] <= lambda * up[a] on every arc; an
                       arc with up = 0 carries nothing. The file is jointly feasible exactly when
                       it is at most 1 (each commodity being feasible alone on c)
  binding arcs         the arcs (up > 0) whose joint row is tight at the coupled optimum HiGHS
                       found; this depends on the solver
"""


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "coupling",
        help="measure how much the commodities compete for the arcs (gap, congestion)",
        description="Compute the independent optimum, the coupled optimum, the coupling gap, the congestion "
        "and the binding arcs of a multi-commodity file (a network simplex and HiGHS; pip install 'quendix[solve]'), "
        "and print them with the LP's size and the time taken. Exit status 0 when the file is jointly "
        f"feasible, {JOINTLY_INFEASIBLE} when it is not (saying whether a commodity alone or only the joint "
        f"capacity is the cause), 2 for a usage or input error, {TIME_LIMIT} at the time limit.",
        epilog=DEFINITIONS,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    add_json(parser)
    add_time_limit(parser, help="stop after S seconds (model building included) and report what was found")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    problem = load_problem(args.input, "coupling")
    with reported_as(f"cannot measure {args.input}"):
        report = coupling.measure(problem, time_limit=args.time_limit)
    if args.json:
        print(json.dumps(report.as_dict()))
    else:
        print(render(args.input, report))
    return exit_status(report)


def exit_status(report: CouplingReport) -> int:
    if report.status == coupling.OPTIMAL:
        return 0
    return JOINTLY_INFEASIBLE if report.status == coupling.INFEASIBLE else TIME_LIMIT


def _figure(value: float | int | None, form: str = ".15g") -> str:
    return "not computed" if value is None else format(value, form)


def render(name: str, report: CouplingReport) -> str:
    lines = [
        f"{name}: independent optimum {_figure(report.independent_objective)}",
        f"{name}: coupled optimum {_figure(report.coupled_objective)}",
        f"{name}: coupling gap {_figure(report.coupling_gap, '.6g')}",
        f"{name}: congestion {_figure(report.congestion, '.9g')}",
        f"{name}: binding arcs {_figure(report.binding_arcs)} (at the optimum HiGHS found)",
    ]
    if report.status == coupling.OPTIMAL:
        verdict = "jointly feasible"
    elif report.status == coupling.INFEASIBLE:
        verdict = f"jointly infeasible: {report.cause}"
    else:
        verdict = "stopped at the time limit; the measures found by then are shown"
    lines.append(f"{name}: {verdict} (LP of {report.columns} columns and {report.rows} rows, "
                 f"{report.seconds:.3f} s)")
    return "\n".join(lines)
