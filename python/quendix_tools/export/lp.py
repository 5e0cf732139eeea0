"""Export of the LP (see lp_model) to a CPLEX LP file that HiGHS and other LP solvers read.

The rows and columns have the names of the mps export. HiGHS's LP reader takes
no ranged rows, so an arc with a lower bound gets a second row `l<arc>`
(sum >= low) beside its bundle row `b<arc>` (sum <= up). Every term is on a line
of its own, which keeps lines short whatever the degree of a node. A row
without terms is left out when it holds for zero flow, and written with the
term `0 zero` (a column fixed at 0) when it does not.

The file is written in slices: the node rows one commodity at a time, the bundle rows, the
objective and the bounds in blocks of about SLICE_LINES columns, so that memory stays near
the model's own arrays, as the mps export's does.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from typing import BinaryIO, Final

import numpy as np

from ..flow import lp_model
from . import lp_file
from .report import ExportReport
from ..flow.problem import FlowProblem
from .text_rows import SLICE_LINES, Part, QueuedRows, choice, magnitude, order_by_key, sign

FORMAT: Final = "lp"
EMPTY_ROW_TERM: Final = b" 0 zero"


def write(problem: FlowProblem, path: str | os.PathLike[str]) -> ExportReport:
    return lp_file.write_file(problem, path, FORMAT, _write)


def _write(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    nodes = problem.num_nodes
    # Each block's lines are written while the next block's columns are made.
    with QueuedRows(stream) as out:
        out.text((f"\\ multi-commodity flow: {nodes} nodes, {problem.num_arcs} arcs, "
                  f"{problem.num_commodities} commodities\nMinimize\n ").encode() + lp_file.OBJECTIVE_NAME + b":\n")
        for start in range(0, model.num_columns, SLICE_LINES):
            arc, k = model.column_arc[start:start + SLICE_LINES], model.column_commodity[start:start + SLICE_LINES]
            cost = problem.costs[arc, k]
            out.rows([b" ", sign(cost), b" ", magnitude(cost), b" ", *lp_file.column_name(arc, k), b"\n"])
        out.text(b"Subject To\n")
        needed = [False]
        _node_rows(out, model, needed)

        # Bundle rows: the columns are arc-major, so each arc's columns are consecutive.
        per_arc = np.bincount(model.column_arc, minlength=problem.num_arcs)
        first = np.zeros(problem.num_arcs + 1, dtype=np.int64)
        np.cumsum(per_arc, out=first[1:])
        for arcs in _arc_blocks(np.arange(problem.num_arcs, dtype=np.int64), per_arc):
            _arc_rows(out, model, arcs, per_arc, first, lp_file.bundle_row_name, b" <= ", problem.up[arcs],
                      problem.up[arcs] < 0, needed)
        low = np.flatnonzero(model.bundle_has_low)
        for arcs in _arc_blocks(low, per_arc):
            _arc_rows(out, model, arcs, per_arc, first, lambda a: [b"l", a + 1], b" >= ", problem.low[arcs],
                      problem.low[arcs] > 0, needed)

        out.text(b"Bounds\n")
        for start in range(0, model.num_columns, SLICE_LINES):
            arc, k = model.column_arc[start:start + SLICE_LINES], model.column_commodity[start:start + SLICE_LINES]
            out.rows([b" ", *lp_file.column_name(arc, k), b" <= ", problem.capacities[arc, k], b"\n"])
        if needed[0]:
            out.text(b" zero = 0\n")
        out.text(b"End\n")
    return out.written


def _node_rows(out: QueuedRows, model: lp_model.LpModel, needed: list[bool]) -> None:
    """The node rows, one commodity at a time (its rows are consecutive): each of the commodity's
    columns enters its tail's row with +1 and its head's with -1; within a row the +1 terms come
    first, each group in column order. Memory: a few arrays of the commodity's arcs."""
    problem = model.problem
    nodes = problem.num_nodes
    for k in range(problem.num_commodities):
        arcs = np.flatnonzero(problem.usable[:, k])
        arcs = arcs[problem.tail[arcs] != problem.head[arcs]]
        entry_node = np.concatenate([problem.tail[arcs], problem.head[arcs]])
        order = order_by_key(entry_node, nodes)
        entry_arc = np.concatenate([arcs, arcs])[order]
        entry_sign = np.repeat(np.array([1, -1], dtype=np.int64), arcs.size)[order]
        counts = np.bincount(entry_node, minlength=nodes)
        del entry_node, order
        rhs = np.ascontiguousarray(problem.supplies[:, k])
        _write_rows(out, k * nodes + np.arange(nodes, dtype=np.int64), counts, entry_arc,
                    np.full(entry_arc.size, k, dtype=np.int64), entry_sign, lambda r: lp_file.node_row_name(r, nodes),
                    b" = ", rhs, rhs != 0, needed)


def _arc_blocks(arcs: np.ndarray, per_arc: np.ndarray) -> Iterator[np.ndarray]:
    """``arcs`` in blocks of about SLICE_LINES columns (at least one arc each)."""
    ends = np.cumsum(per_arc[arcs])
    start = 0
    while start < arcs.size:
        done = int(ends[start - 1]) if start else 0
        stop = max(start + 1, int(np.searchsorted(ends, done + SLICE_LINES, side="right")))
        yield arcs[start:stop]
        start = stop


def _arc_rows(out: QueuedRows, model: lp_model.LpModel, arcs: np.ndarray, per_arc: np.ndarray, first: np.ndarray,
              name: Callable[[np.ndarray], list[Part]], relation: bytes, rhs: np.ndarray,
              violated_when_empty: np.ndarray, needed: list[bool]) -> None:
    """Rows over the columns of each arc of ``arcs`` (a bundle's or a lower bound's), terms +1."""
    counts = per_arc[arcs]
    columns = np.repeat(first[arcs] - np.concatenate([[0], np.cumsum(counts)[:-1]]), counts) + np.arange(
        int(counts.sum()), dtype=np.int64)
    _write_rows(out, arcs, counts, model.column_arc[columns], model.column_commodity[columns],
                np.ones(columns.size, dtype=np.int64), name, relation, rhs, violated_when_empty, needed)


def _write_rows(out: QueuedRows, rows: np.ndarray, counts: np.ndarray, term_arc: np.ndarray,
                term_commodity: np.ndarray, term_sign: np.ndarray, name: Callable[[np.ndarray], list[Part]],
                relation: bytes, rhs: np.ndarray, violated_when_empty: np.ndarray, needed: list[bool]) -> None:
    """Rows `rows` with counts[i] terms each (the columns of term_arc / term_commodity with
    term_sign, grouped by row in order)."""
    empty = counts == 0
    keep = ~empty | violated_when_empty
    if not keep.all():
        first = np.concatenate([[0], np.cumsum(counts)])
        rows, counts, rhs, empty = rows[keep], counts[keep], rhs[keep], empty[keep]
        term_keep = np.repeat(keep, np.diff(first))
        term_arc, term_commodity, term_sign = term_arc[term_keep], term_commodity[term_keep], term_sign[term_keep]
    if empty.any():
        needed[0] = True
    out.groups(counts, [b" ", *name(rows), choice(empty, b":\n", b":" + EMPTY_ROW_TERM + b"\n")],
               [b" ", sign(term_sign), b" ", *lp_file.column_name(term_arc, term_commodity), b"\n"],
               [relation, rhs, b"\n"])
