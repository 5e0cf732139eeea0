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

The multi-commodity formats are read back too (``import_file``: mnetgen, pprn), and written
in ours (``mcf.write``); what ours cannot hold raises ImportRefused naming the file and line.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Final

from ..flow.problem import FlowProblem
from . import lp, mcf, mnetgen, mps, pprn
from .integer_text import ImportRefused
from .report import ExportReport
from .rules import ExportRefused

WRITERS: Final[dict[str, Callable[[FlowProblem, str], ExportReport]]] = {
    "mnetgen": mnetgen.write,
    "pprn": pprn.write,
    "mps": mps.write,
    "lp": lp.write,
}
FORMATS: Final = tuple(WRITERS)
READERS: Final[dict[str, Callable[[str], FlowProblem]]] = {
    "mnetgen": mnetgen.read,
    "pprn": pprn.read,
}
IMPORT_FORMATS: Final = tuple(READERS)

__all__ = ["FORMATS", "IMPORT_FORMATS", "ExportRefused", "ExportReport", "ImportRefused", "export", "import_file",
           "output_paths"]


def export(problem: FlowProblem, format_name: str, out: str | os.PathLike[str]) -> ExportReport:
    try:
        writer = WRITERS[format_name]
    except KeyError:
        raise ValueError(f"unknown export format {format_name!r}; choose one of {', '.join(FORMATS)}") from None
    return writer(problem, os.fspath(out))


def output_paths(format_name: str, out: str | os.PathLike[str]) -> list[str]:
    """The files an export to `out` writes."""
    return mnetgen.paths(out) if format_name == "mnetgen" else [os.fspath(out)]


def import_file(format_name: str, source: str | os.PathLike[str], out: str | os.PathLike[str]) -> (
        tuple[FlowProblem, ExportReport]):
    """Reads ``source`` (for mnetgen: the name the four suffixes are added to) and writes it as a
    multi-commodity file ``out``; raises ImportRefused, before ``out`` is made, for what our
    format cannot hold.

    Examples
    --------
    >>> problem, report = import_file("pprn", "k3.pprn", "k3.mcf")  # doctest: +SKIP
    """
    try:
        reader = READERS[format_name]
    except KeyError:
        raise ValueError(f"unknown import format {format_name!r}; choose one of {', '.join(IMPORT_FORMATS)}") from None
    problem = reader(os.fspath(source))
    return problem, mcf.write(problem, out, origin=f"{os.path.basename(os.fspath(source))} ({format_name})")
