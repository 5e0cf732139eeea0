"""Export of a multi-commodity instance to the formats that solvers read.

    from quendix_tools import export, flow_problem
    export.export(flow_problem.load("inst.mcf"), "mnetgen", "out/inst")

Formats: mnetgen (four files OUT.nod/.arc/.sup/.mut), pprn, mps and lp (the
LP itself). Every file is written under a temporary name and renamed when
complete; an instance a format cannot hold raises ExportRefused before any
file is created.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Final

from . import export_lp, export_mnetgen, export_mps, export_pprn
from .export_report import ExportReport
from .export_rules import ExportRefused
from .flow_problem import FlowProblem

WRITERS: Final[dict[str, Callable[[FlowProblem, str], ExportReport]]] = {
    "mnetgen": export_mnetgen.write,
    "pprn": export_pprn.write,
    "mps": export_mps.write,
    "lp": export_lp.write,
}
FORMATS: Final = tuple(WRITERS)

__all__ = ["FORMATS", "ExportRefused", "ExportReport", "export", "output_paths"]


def export(problem: FlowProblem, format_name: str, out: str | os.PathLike[str]) -> ExportReport:
    try:
        writer = WRITERS[format_name]
    except KeyError:
        raise ValueError(f"unknown export format {format_name!r}; choose one of {', '.join(FORMATS)}") from None
    return writer(problem, os.fspath(out))


def output_paths(format_name: str, out: str | os.PathLike[str]) -> list[str]:
    """The files an export to `out` writes."""
    return export_mnetgen.paths(out) if format_name == "mnetgen" else [os.fspath(out)]
