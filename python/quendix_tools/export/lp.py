"""Export of the LP (see lp_model) to a CPLEX LP file that HiGHS and other LP solvers read.

The rows and columns have the names of the mps export. HiGHS's LP reader takes
no ranged rows, so an arc with a lower bound gets a second row `l<arc>`
(sum >= low) beside its bundle row `b<arc>` (sum <= up). Every term is on a line
of its own, which keeps lines short whatever the degree of a node. A row
without terms is left out when it holds for zero flow, and written with the
term `0 zero` (a column fixed at 0) when it does not.

The file is written in blocks: the node rows one commodity and a block of nodes at a time,
the objective, the bundle rows and the bounds in the model's column blocks, so that memory
stays near the instance's own tables, as the mps export's does.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from functools import partial
from typing import BinaryIO, Final

import numpy as np

from .. import _native
from ..flow import lp_model
from . import lp_file
from .report import ExportReport
from ..flow.problem import FlowProblem
from .text_rows import Part, QueuedRows, arc_lines, choice, magnitude, order_by_key, sign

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
        needed = [False]
        if out.direct:
            # A file gets the arcs' sections from the tables, one native call each.
            _native_sections(out, problem, needed)
        else:
            _numpy_sections(out, model, needed)
        out.settle()  # `needed` is known once the rows are written
        if needed[0]:
            out.text(b" zero = 0\n")
        out.text(b"End\n")
    return out.written


def _native_sections(out: QueuedRows, problem: FlowProblem, needed: list[bool]) -> None:
    capacities, costs = problem.capacities, problem.costs

    def call(write: Callable[[int], tuple[int, bool]]) -> None:
        def run(fd: int) -> int:
            written, zero_column = write(fd)
            needed[0] = needed[0] or zero_column
            return written

        out.call(run)

    call(arc_lines("lp_objective", capacities, costs))
    out.text(b"Subject To\n")
    _node_rows(out, problem, needed)
    call(arc_lines("lp_arc_row", capacities, costs, rhs=problem.up, row=b"b", relation=b" <= "))
    low = np.flatnonzero(problem.low != 0)
    if low.size:
        call(arc_lines("lp_arc_row", capacities, costs, arcs=low, rhs=problem.low, row=b"l", relation=b" >= "))
    out.text(b"Bounds\n")
    call(arc_lines("lp_bound", capacities, costs))


def _numpy_sections(out: QueuedRows, model: lp_model.LpModel, needed: list[bool]) -> None:
    problem = model.problem
    for block in model.column_blocks():
        cost = block.of(problem.costs)
        out.rows([b" ", sign(cost), b" ", magnitude(cost), b" ", *lp_file.column_name(block.arc, block.commodity),
                  b"\n"])
    out.text(b"Subject To\n")
    _node_rows(out, problem, needed)
    # Bundle rows: the columns are arc-major, so each block's columns are its arcs' terms in order.
    for block in model.column_blocks():
        arcs = np.arange(block.first, block.first + block.arcs, dtype=np.int64)
        up = problem.up[arcs]
        _write_rows(out, lp_file.bundle_row_name(arcs), _terms_per_arc(block.offset, block.arcs),
                    [b" + ", *lp_file.column_name(block.arc, block.commodity), b"\n"], b" <= ", up, up < 0,
                    needed)
    low = np.flatnonzero(model.bundle_has_low)
    per_block = max(1, lp_model.BLOCK_COLUMNS // max(1, problem.num_commodities))
    for start in range(0, low.size, per_block):
        arcs = low[start:start + per_block]
        offset, k = np.nonzero(problem.capacities[arcs] > 0)
        rhs = problem.low[arcs]
        _write_rows(out, [b"l", arcs + 1], _terms_per_arc(offset, arcs.size),
                    [b" + ", *lp_file.column_name(arcs[offset], k), b"\n"], b" >= ", rhs, rhs > 0, needed)
    out.text(b"Bounds\n")
    for block in model.column_blocks():
        out.rows([b" ", *lp_file.column_name(block.arc, block.commodity), b" <= ", block.of(problem.capacities),
                  b"\n"])


def _terms_per_arc(offset: np.ndarray, arcs: int) -> np.ndarray:
    counts: np.ndarray = np.bincount(offset, minlength=arcs)
    return counts


class _Incidence:
    """The arcs (self-loops left out) leaving and entering each node, each in arc order, as
    int32 arc lists with starts: node i's are out_arcs[out_start[i]:out_start[i + 1]]."""

    def __init__(self, problem: FlowProblem) -> None:
        nodes = problem.num_nodes
        loops = problem.tail == problem.head
        flow = np.flatnonzero(~loops) if loops.any() else None
        self.out_arcs, self.out_start = self._lists(problem.tail, flow, nodes)
        self.in_arcs, self.in_start = self._lists(problem.head, flow, nodes)

    @staticmethod
    def _lists(end: np.ndarray, flow: np.ndarray | None, nodes: int) -> tuple[np.ndarray, np.ndarray]:
        """The arcs of `flow` (every arc when None) by their `end` node."""
        node = end if flow is None else end[flow]
        index = np.int32 if node.size < 2**31 else np.int64
        start = np.zeros(nodes + 1, dtype=index)
        np.cumsum(np.bincount(node, minlength=nodes), out=start[1:])
        order = order_by_key(node, nodes)
        return (order if flow is None else flow[order]).astype(index), start

    @staticmethod
    def arcs_of(arcs: np.ndarray, start: np.ndarray, begin: int, end: int) -> tuple[np.ndarray, np.ndarray]:
        """The arcs of nodes [begin, end) in one of the lists, as intp (numpy gathers fastest
        through those), and the node of each counted from begin."""
        first, stop = int(start[begin]), int(start[end])
        node = np.repeat(np.arange(end - begin, dtype=np.int64), np.diff(start[begin:end + 1]))
        return arcs[first:stop].astype(np.intp), node

    def node_blocks(self, terms: int) -> Iterator[tuple[int, int]]:
        """Node ranges [begin, end) of about `terms` arcs each (at least one node)."""
        ends = self.out_start[1:].astype(np.int64) + self.in_start[1:]
        begin = 0
        while begin < ends.size:
            done = int(ends[begin - 1]) if begin else 0
            end = max(begin + 1, int(np.searchsorted(ends, done + terms, side="right")))
            yield begin, end
            begin = end


def _node_rows(out: QueuedRows, problem: FlowProblem, needed: list[bool]) -> None:
    """The node rows, commodity-major, in blocks of nodes: each of the commodity's columns
    enters its tail's row with +1 and its head's with -1; within a row the +1 terms come first,
    each group in column order. A term is its arc number signed by its coefficient."""
    incidence = _Incidence(problem)
    if out.direct and incidence.out_start.dtype == np.int32:
        for k in range(problem.num_commodities):
            # The commodity's column of the usable mask, made while the one before is written.
            usable = problem.capacities[:, k] > 0
            out.call(partial(_native_node_rows, incidence=incidence, usable=usable, problem=problem, k=k,
                             needed=needed))
        return
    blocks = list(incidence.node_blocks(lp_model.BLOCK_COLUMNS))
    for k in range(problem.num_commodities):
        usable = problem.capacities[:, k] > 0
        for begin, end in blocks:
            # The lists are by node: each entry's node comes from its place, not from a gather.
            leaving, leaving_node = incidence.arcs_of(incidence.out_arcs, incidence.out_start, begin, end)
            entering, entering_node = incidence.arcs_of(incidence.in_arcs, incidence.in_start, begin, end)
            leaving_used = usable[leaving]
            entering_used = usable[entering]
            node = np.concatenate([leaving_node[leaving_used], entering_node[entering_used]])
            term = np.concatenate([leaving[leaving_used] + 1, -1 - entering[entering_used]])
            term = term[order_by_key(node, end - begin)]
            rhs = problem.supplies[begin:end, k]
            _write_rows(out, lp_file.node_row_name_of(np.arange(begin, end, dtype=np.int64), k),
                        np.bincount(node, minlength=end - begin),
                        [b" ", sign(term), b" x", magnitude(term), b"_%d\n" % (k + 1)], b" = ", rhs, rhs != 0,
                        needed)


def _native_node_rows(fd: int, incidence: _Incidence, usable: np.ndarray, problem: FlowProblem, k: int,
                      needed: list[bool]) -> int:
    """Commodity k's node rows formatted natively, straight from the incidence lists."""
    written, zero_column = _native.write_node_rows(fd, incidence.out_arcs, incidence.out_start, incidence.in_arcs,
                                                   incidence.in_start, usable, problem.supplies[:, k], k)
    needed[0] = needed[0] or zero_column
    return written


def _write_rows(out: QueuedRows, name: list[Part], counts: np.ndarray, term: list[Part], relation: bytes,
                rhs: np.ndarray, violated_when_empty: np.ndarray, needed: list[bool]) -> None:
    """Rows named `name` with counts[i] terms each (the lines of `term`, grouped by row in
    order); a row without terms is left out when it holds for zero flow."""
    empty = counts == 0
    keep = ~empty | violated_when_empty
    if not keep.all():
        # Only rows without terms go: the terms stay as they are.
        name = [p if isinstance(p, bytes) else _rows(p, keep) for p in name]
        counts, rhs, empty = counts[keep], rhs[keep], empty[keep]
    if empty.any():
        needed[0] = True
    out.groups(counts, [b" ", *name, choice(empty, b":\n", b":" + EMPTY_ROW_TERM + b"\n")], term,
               [relation, rhs, b"\n"])


def _rows(part: Part, keep: np.ndarray) -> Part:
    if isinstance(part, tuple):
        kept: np.ndarray = part[1][keep]
        return (part[0], kept, *part[2:])
    assert isinstance(part, np.ndarray)
    values: np.ndarray = part[keep]
    return values
