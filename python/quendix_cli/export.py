"""`quendix export`: a multi-commodity file in a format that solvers read."""

from __future__ import annotations

import argparse
import os
import time
from typing import Any

from quendix_tools import export
from quendix_tools.export.report import ExportReport
from quendix_tools.flow.problem import FlowProblem

from .errors import CliError, reported_as
from .options import add_output
from .solver_input import load_problem


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "export",
        help="write a multi-commodity file as mnetgen, pprn, mps or lp",
        description="Write a multi-commodity file in a solver's format. Nodes are numbered 1..N in "
        "ascending id order (unchanged when the ids already are 1..N), commodities 1..K. mnetgen writes "
        "OUT.nod, OUT.arc, OUT.sup and OUT.mut; pprn, mps and lp write OUT. mnetgen and pprn cannot hold "
        "lower bounds, negative capacities or self-loops with a negative cost (the export is refused); "
        "other self-loops are left out of them. mps and lp hold the LP: one equality row per commodity "
        "and node, one row per arc bounding the bundle, one column per arc and commodity that may use it.",
    )
    parser.add_argument("input", metavar="FILE", help="multi-commodity file")
    parser.add_argument("--format", required=True, choices=export.FORMATS, help="format to write")
    add_output(parser, metavar="OUT", help="file to write (for mnetgen: the name the four suffixes are added to)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    check_output_name(args.output)
    targets = export.output_paths(args.format, args.output)
    for target in targets:
        check_target(target, args.input)
    started = time.perf_counter()
    problem = load_problem(args.input, "export")
    report = export_file(problem, args.format, args.output)
    print(summary(report, problem, time.perf_counter() - started))
    return 0


def export_file(problem: FlowProblem, format_name: str, output: str) -> ExportReport:
    try:
        with reported_as(f"cannot write {output}"):
            return export.export(problem, format_name, output)
    except CliError as exc:
        if isinstance(exc.__cause__, export.ExportRefused):
            raise CliError(f"{exc.__cause__}; nothing was written") from exc.__cause__
        raise


def check_output_name(output: str) -> None:
    """Refuses a folder as the output: for mnetgen it would become the hidden files
    ``adir/.nod`` and so on, for the others a file named after nothing."""
    if output.endswith(("/", os.sep)) or os.path.isdir(output) or os.path.basename(output) in ("", ".", ".."):
        raise CliError(f"{output} is a folder; -o takes a file name (for mnetgen, the name the four suffixes are "
                       "added to, such as adir/k3)")


def check_target(target: str, source: str) -> None:
    if os.path.isdir(target):
        raise CliError(f"{target} is a directory")
    if os.path.exists(target) and os.path.samefile(target, source):
        raise CliError(f"{target} is the input file; choose another output")
    folder = os.path.dirname(os.path.abspath(target))
    if not os.path.isdir(folder):
        raise CliError(f"cannot write {target}: the folder {folder} does not exist")


def summary(report: ExportReport, problem: FlowProblem, seconds: float) -> str:
    shape = f"{problem.num_nodes} nodes, {problem.num_arcs} arcs, K={problem.num_commodities}"
    text = f"{', '.join(report.files)}: {shape}, {report.bytes_written / 1e6:.1f} MB in {seconds:.3f} s"
    if report.self_loops_left_out:
        text += (f"; {report.self_loops_left_out} self-loop{'s' if report.self_loops_left_out != 1 else ''} "
                 f"left out (no commodity has a negative cost on them, so they carry no flow at an optimum)")
    return text
