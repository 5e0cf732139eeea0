"""Export of the LP (see lp_model) to a CPLEX LP file that HiGHS and other LP solvers read.

The rows and columns have the names of the mps export. HiGHS's LP reader takes
no ranged rows, so an arc with a lower bound gets a second row `l<arc>`
(sum >= low) beside its bundle row `b<arc>` (sum <= up). Every term is on a line
of its own, which keeps lines short whatever the degree of a node. A row
without terms is left out when it holds for zero flow, and written with the
term `0 zero` (a column fixed at 0) when it does not.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import BinaryIO, Final

import numpy as np

from ..flow import lp_model
from . import lp_file
from .report import ExportReport
from ..flow.problem import FlowProblem
from .text_rows import SLICE_LINES, Part, interleave, matrix, put, signs, write_rows

FORMAT: Final = "lp"
EMPTY_ROW_TERM: Final = b" 0 zero"


def write(problem: FlowProblem, path: str | os.PathLike[str]) -> ExportReport:
    return lp_file.write_file(problem, path, FORMAT, _write)


def _write(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    nodes = problem.num_nodes
    column = lp_file.column_name(model.column_arc, model.column_commodity)
    written = put(stream, (f"\\ multi-commodity flow: {nodes} nodes, {problem.num_arcs} arcs, "
                            f"{problem.num_commodities} commodities\nMinimize\n ").encode()
                   + lp_file.OBJECTIVE_NAME + b":\n")
    written += write_rows(stream, [b" ", signs(model.cost), b" ", np.abs(model.cost), b" ", *column, b"\n"])
    written += put(stream, b"Subject To\n")

    # Node rows: each column enters its tail's row with +1 and its head's with -1.
    flow = np.flatnonzero(~model.self_loop)
    entry_row = np.concatenate([model.tail_row[flow], model.head_row[flow]])
    entry_column = np.concatenate([flow, flow])
    entry_sign = np.repeat(np.array([1, -1], dtype=np.int64), flow.size)
    order = np.argsort(entry_row, kind="stable")
    counts = np.bincount(entry_row, minlength=model.num_node_rows)
    rows = np.arange(model.num_node_rows, dtype=np.int64)
    rhs = model.node_rhs
    needed = [False]
    written += _write_rows(stream, rows, counts, entry_column[order], entry_sign[order], model,
                           lambda r: lp_file.node_row_name(r, nodes), b" = ", rhs, rhs != 0, needed)

    # Bundle rows: the columns are arc-major, so each arc's columns are consecutive.
    arcs = np.arange(problem.num_arcs, dtype=np.int64)
    counts = np.bincount(model.column_arc, minlength=problem.num_arcs)
    columns = np.arange(model.num_columns, dtype=np.int64)
    plus = np.ones(model.num_columns, dtype=np.int64)
    written += _write_rows(stream, arcs, counts, columns, plus, model, lp_file.bundle_row_name,
                           b" <= ", problem.up, problem.up < 0, needed)
    low = np.flatnonzero(model.bundle_has_low)
    if low.size:
        first = np.concatenate([[0], np.cumsum(counts)])
        pick = np.concatenate([np.arange(first[a], first[a + 1]) for a in low.tolist()]).astype(np.int64)
        written += _write_rows(stream, low, counts[low], pick, plus[pick], model, lambda a: [b"l", a + 1],
                               b" >= ", problem.low[low], problem.low[low] > 0, needed)

    written += put(stream, b"Bounds\n")
    written += write_rows(stream, [b" ", *column, b" <= ", model.upper, b"\n"])
    if needed[0]:
        written += put(stream, b" zero = 0\n")
    written += put(stream, b"End\n")
    return written


def _write_rows(stream: BinaryIO, rows: np.ndarray, counts: np.ndarray, term_column: np.ndarray,
                term_sign: np.ndarray, model: lp_model.LpModel, name: Callable[[np.ndarray], list[Part]],
                relation: bytes, rhs: np.ndarray, violated_when_empty: np.ndarray, needed: list[bool]) -> int:
    """Rows `rows` with counts[i] terms each (term_column / term_sign, grouped by row in order)."""
    empty = counts == 0
    keep = ~empty | violated_when_empty
    if not keep.all():
        first = np.concatenate([[0], np.cumsum(counts)])
        rows, counts, rhs, empty = rows[keep], counts[keep], rhs[keep], empty[keep]
        term_keep = np.repeat(keep, np.diff(first))
        term_column, term_sign = term_column[term_keep], term_sign[term_keep]
    if empty.any():
        needed[0] = True
    written = 0
    ends = np.cumsum(counts)
    start_row = start_term = 0
    while start_row < rows.size:
        # At least one row per slice, and rows until about SLICE_LINES terms.
        stop_row = max(start_row + 1, int(np.searchsorted(ends, start_term + SLICE_LINES, side="right")))
        stop_term = int(ends[stop_row - 1])
        r = rows[start_row:stop_row]
        headers = matrix([b" ", *name(r), b":\n"])
        empty_headers = matrix([b" ", *name(r), b":" + EMPTY_ROW_TERM + b"\n"])
        headers_padded = np.zeros_like(empty_headers)
        headers_padded[:, :headers.shape[1]] = headers
        headers = np.where(empty[start_row:stop_row, None], empty_headers, headers_padded)
        col = term_column[start_term:stop_term]
        terms = matrix([b" ", signs(term_sign[start_term:stop_term]), b" ",
                        *lp_file.column_name(model.column_arc[col], model.column_commodity[col]), b"\n"])
        tails = matrix([relation, rhs[start_row:stop_row], b"\n"])
        text = interleave(headers, terms, tails, counts[start_row:stop_row])
        stream.write(text)
        written += len(text)
        start_row, start_term = stop_row, stop_term
    return written

