"""Export of a multi-commodity instance to the formats that solvers read: one module per
format, their shared rules (`rules`, `lp_file`) and the text rows they are written with.

Examples
--------
>>> from quendix_tools import export, flow
>>> export.export(flow.load("inst.mcf"), "mnetgen", "out/inst")  # doctest: +SKIP
ExportReport(files=('out/inst.nod', 'out/inst.arc', 'out/inst.sup', 'out/inst.mut'), ...)

Formats: mnetgen (four files OUT.nod/.arc/.sup/.mut), pprn, mps and lp (the
LP itself). Every file is written under a temporary name and renamed when
complete; an instance a format cannot hold raises ExportRefused before any
file is created.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Final

from ..flow.problem import FlowProblem
from . import lp, mnetgen, mps, pprn
from .report import ExportReport
from .rules import ExportRefused

WRITERS: Final[dict[str, Callable[[FlowProblem, str], ExportReport]]] = {
    "mnetgen": mnetgen.write,
    "pprn": pprn.write,
    "mps": mps.write,
    "lp": lp.write,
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
    return mnetgen.paths(out) if format_name == "mnetgen" else [os.fspath(out)]
