"""`quendix import`: a multi-commodity file of another format (mnetgen, pprn) made into ours."""

from __future__ import annotations

import argparse
import os
import time
from typing import Any

from quendix_tools import export
from quendix_tools.file_kind import MNETGEN_SUFFIXES

from .errors import CliError, reported_as
from .export import check_output_name, check_target


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "import",
        help="turn an mnetgen or pprn instance into a multi-commodity file",
        description="Read an instance in the mnetgen format (FILE.nod, .arc, .sup, .mut; give FILE or any of "
        "the four) or the pprn format, and write it as a multi-commodity file. Costs and capacities must be "
        "integers; a commodity without a line on an arc gets capacity 0 there; an individual capacity of -1 "
        "(none) becomes the arc's bundle capacity; an arc without a joint capacity gets the total supply. "
        "What our format cannot hold (a bundle shared by several arcs, values that are no integers, an arc "
        "without a line) is refused naming the file, the line and the reason, and nothing is written. "
        "Exporting the result again gives the same files.",
    )
    parser.add_argument("input", metavar="FILE", help="pprn file, or mnetgen files (the name without suffix)")
    parser.add_argument("--format", required=True, choices=export.IMPORT_FORMATS, help="format of FILE")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.mcf", help="multi-commodity file to write")
    parser.set_defaults(run=run)


def source_name(given: str, format_name: str) -> str:
    """For mnetgen, the name the four suffixes are added to (given as it is, or as one of the files)."""
    if format_name == "mnetgen" and given.lower().endswith(MNETGEN_SUFFIXES) and not os.path.exists(given + ".nod"):
        return given[:-4]
    return given


def run(args: argparse.Namespace) -> int:
    source = source_name(args.input, args.format)
    inputs = export.output_paths(args.format, source)
    for path in inputs:
        if not os.path.exists(path):
            raise CliError(f"{path}: no such file")
        if os.path.isdir(path):
            raise CliError(f"{path}: is a directory, not a file")
    check_output_name(args.output)
    for path in inputs:
        check_target(args.output, path)
    started = time.perf_counter()
    try:
        with reported_as(f"cannot import {args.input}"):
            problem, report = export.import_file(args.format, source, args.output)
    except CliError as exc:
        if isinstance(exc.__cause__, export.ImportRefused):
            raise CliError(f"{exc.__cause__}; nothing was written") from exc.__cause__
        raise
    print(f"{args.output}: {problem.num_nodes} nodes, {problem.num_arcs} arcs, K={problem.num_commodities}, "
          f"{report.bytes_written / 1e6:.1f} MB in {time.perf_counter() - started:.3f} s")
    return 0
