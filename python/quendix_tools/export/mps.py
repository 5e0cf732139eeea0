"""Export of the LP (see lp_model) to a free-format MPS file that HiGHS, CBC, GLPK and SCIP read.

The NAME line ends with FREE: CBC takes an MPS file for fixed format (names within fixed
columns, which ours outgrow) unless that word declares it free; GLPK needs `--freemps` either way.

Rows: the objective `cost`, the node rows `n<node>_<k>` (E), the bundle rows
`b<arc>` (L, with a RANGES entry up - low when the arc has a lower bound).
Columns `x<arc>_<k>`, two matrix entries per line, bounds 0 and the capacity.
"""

from __future__ import annotations

import os
from typing import BinaryIO, Final

import numpy as np

from ..flow import lp_model
from . import lp_file
from .report import ExportReport
from ..flow.problem import FlowProblem
from .text_rows import QueuedRows, arc_lines, has_descriptor, put, write_arc_lines, write_rows

FORMAT: Final = "mps"


def write(problem: FlowProblem, path: str | os.PathLike[str]) -> ExportReport:
    return lp_file.write_file(problem, path, FORMAT, _write)


def _write(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    node = np.arange(problem.num_nodes, dtype=np.int64)
    arcs = np.arange(problem.num_arcs, dtype=np.int64)
    written = put(stream, b"NAME quendix FREE\nROWS\n N " + lp_file.OBJECTIVE_NAME + b"\n")
    # The node rows and their right-hand sides one commodity at a time: no array of every row.
    for commodity in range(problem.num_commodities):
        written += write_rows(stream, [b" E ", *lp_file.node_row_name_of(node, commodity), b"\n"])
    written += write_rows(stream, [b" L ", *lp_file.bundle_row_name(arcs), b"\n"])
    del node, arcs
    # A file gets the columns' sections from the tables in one native call each; a stream
    # without a descriptor gets the same lines from numpy, block by block.
    columns, bounds = (_native_columns, _native_bounds) if has_descriptor(stream) else (_numpy_columns,
                                                                                        _numpy_bounds)
    written += put(stream, b"COLUMNS\n")
    written += columns(stream, model)
    written += put(stream, b"RHS\n")
    for commodity in range(problem.num_commodities):
        given = np.flatnonzero(problem.supplies[:, commodity])
        written += write_rows(stream, [b" rhs ", *lp_file.node_row_name_of(given, commodity), b" ",
                                       problem.supplies[given, commodity], b"\n"])
    given = np.flatnonzero(problem.up)
    given_up = problem.up if given.size == problem.num_arcs else problem.up[given]
    written += write_rows(stream, [b" rhs ", *lp_file.bundle_row_name(given), b" ", given_up, b"\n"])
    del given, given_up
    ranged = np.flatnonzero(model.bundle_has_low)
    if ranged.size:
        written += put(stream, b"RANGES\n")
        written += write_rows(stream, [b" rng ", *lp_file.bundle_row_name(ranged), b" ",
                                       problem.up[ranged] - problem.low[ranged], b"\n"])
    written += put(stream, b"BOUNDS\n")
    written += bounds(stream, model)
    written += put(stream, b"ENDATA\n")
    return written


def _native_columns(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    loop = problem.tail == problem.head
    if not loop.any():
        return write_arc_lines(stream, arc_lines("mps_column", problem.capacities, problem.costs,
                                                 tail=problem.tail, head=problem.head))
    # A self-loop's column has no node-row entries: its lines follow every other column's.
    written = write_arc_lines(stream, arc_lines("mps_column", problem.capacities, problem.costs,
                                                arcs=np.flatnonzero(~loop), tail=problem.tail, head=problem.head))
    return written + write_arc_lines(stream, arc_lines("mps_loop_column", problem.capacities, problem.costs,
                                                       arcs=np.flatnonzero(loop)))


def _native_bounds(stream: BinaryIO, model: lp_model.LpModel) -> int:
    return write_arc_lines(stream, arc_lines("mps_bound", model.problem.capacities, model.problem.costs))


def _numpy_columns(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    loops: list[tuple[np.ndarray, np.ndarray, np.ndarray]] = []
    # Each block's lines are written while the next block's columns are made.
    with QueuedRows(stream) as out:
        for block in model.column_blocks():
            arc, k, cost = block.arc, block.commodity, block.of(problem.costs)
            tail = problem.tail[arc]
            head = problem.head[arc]
            loop = tail == head
            if loop.any():
                loops.append((arc[loop], k[loop], cost[loop]))
                flow = ~loop
                arc, k, cost, tail, head = arc[flow], k[flow], cost[flow], tail[flow], head[flow]
            name = lp_file.column_name(arc, k)
            out.rows([
                b" ", *name, b" " + lp_file.OBJECTIVE_NAME + b" ", cost, b" ", *lp_file.node_row_name_at(tail, k),
                b" 1\n ", *name, b" ", *lp_file.node_row_name_at(head, k), b" -1 ", *lp_file.bundle_row_name(arc),
                b" 1\n"])
        for arc, k, cost in loops:
            out.rows([b" ", *lp_file.column_name(arc, k), b" " + lp_file.OBJECTIVE_NAME + b" ", cost, b" ",
                      *lp_file.bundle_row_name(arc), b" 1\n"])
    return out.written


def _numpy_bounds(stream: BinaryIO, model: lp_model.LpModel) -> int:
    problem = model.problem
    with QueuedRows(stream) as out:
        for block in model.column_blocks():
            out.rows([b" UP bnd ", *lp_file.column_name(block.arc, block.commodity), b" ",
                      block.of(problem.capacities), b"\n"])
    return out.written
