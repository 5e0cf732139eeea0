"""The linear program of a multi-commodity flow instance, as arrays.

Columns: one per (arc, commodity that may use it), arc-major, with the
commodity's cost and the bounds 0 and its capacity.
Rows: first one equality row per (commodity, node), commodity-major (row
k * N + i: flow out of node i minus flow into it equals its supply of
commodity k); then one row per arc bounding the sum of the commodities' flows
by `up` (and from below by `low` when `low` is not 0).
A self-loop's column has no entry in the node rows: its flow leaves and enters
the same node.
"""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from functools import cached_property
from typing import Final

import numpy as np

from .. import _native
from ..arrays import CommodityArrays, IntArray
from .problem import FlowProblem, numbering

# HiGHS counts rows, columns and matrix entries in 32-bit integers.
HIGHS_INDEX_LIMIT: Final = 2**31 - 1

# Columns a ColumnBlock holds at most (unless one arc has more): the exports make a few arrays
# per column of a block, and a few blocks are alive at once, so that their memory stays a few
# MB beside the instance's tables whatever the instance's size.
BLOCK_COLUMNS: Final = 1 << 16


@dataclass(frozen=True)
class ColumnBlock:
    """The columns of arcs [first, first + arcs), in column order: column j is the arc
    first + offset[j] for the commodity commodity[j], cell[j] of the block's rows of an
    (M, K) table read in order."""

    first: int
    arcs: int
    offset: np.ndarray
    commodity: np.ndarray
    cell: np.ndarray

    @property
    def arc(self) -> np.ndarray:
        arc: np.ndarray = self.offset + self.first
        return arc

    def of(self, table: np.ndarray) -> np.ndarray:
        """The value of an (M, K) table at each column."""
        # One flat gather: numpy's two-index gather costs several times more.
        values: np.ndarray = np.take(table[self.first:self.first + self.arcs].reshape(-1), self.cell)
        return values


@dataclass(frozen=True, eq=False)
class LpModel:
    """The LP of `problem`. The column arrays (column_arc, column_commodity and what is made
    from them) are made when first asked for; the exports walk the columns in blocks
    (column_blocks) and never hold them whole."""

    problem: FlowProblem

    @cached_property
    def _columns(self) -> tuple[np.ndarray, np.ndarray]:
        arc, commodity = np.nonzero(self.problem.usable)
        return arc, commodity

    @property
    def column_arc(self) -> np.ndarray:
        """(C,) the arc of each column."""
        return self._columns[0]

    @property
    def column_commodity(self) -> np.ndarray:
        """(C,) the commodity of each column, 0-based."""
        return self._columns[1]

    @cached_property
    def num_columns(self) -> int:
        return int(np.count_nonzero(self.problem.usable))

    def column_blocks(self, block_columns: int = BLOCK_COLUMNS) -> Iterator[ColumnBlock]:
        """The columns in order, in blocks of whole arcs of about `block_columns` columns."""
        capacities = self.problem.capacities
        commodities = self.problem.num_commodities
        arcs_per_block = max(1, block_columns // max(1, commodities))
        for first in range(0, self.problem.num_arcs, arcs_per_block):
            # The block's part of the usable mask, not the whole mask: (M, K) bytes kept for the
            # whole export would be a sizable share of its memory.
            block = capacities[first:first + arcs_per_block] > 0
            offset, commodity = np.nonzero(block)
            yield ColumnBlock(first, block.shape[0], offset, commodity, offset * commodities + commodity)

    @property
    def num_node_rows(self) -> int:
        return self.problem.num_commodities * self.problem.num_nodes

    @property
    def num_rows(self) -> int:
        return self.num_node_rows + self.problem.num_arcs

    @cached_property
    def cost(self) -> IntArray:
        cost: IntArray = self.problem.costs[self.column_arc, self.column_commodity]
        return cost

    @cached_property
    def upper(self) -> IntArray:
        upper: IntArray = self.problem.capacities[self.column_arc, self.column_commodity]
        return upper

    @cached_property
    def tail_row(self) -> IntArray:
        row: IntArray = self.column_commodity * self.problem.num_nodes + self.problem.tail[self.column_arc]
        return row

    @cached_property
    def head_row(self) -> IntArray:
        row: IntArray = self.column_commodity * self.problem.num_nodes + self.problem.head[self.column_arc]
        return row

    @cached_property
    def bundle_row(self) -> IntArray:
        row: IntArray = self.num_node_rows + self.column_arc
        return row

    @cached_property
    def self_loop(self) -> np.ndarray:
        loop: np.ndarray = self.tail_row == self.head_row
        return loop

    @property
    def node_rhs(self) -> IntArray:
        """Right-hand side of the node rows, in row order."""
        rhs: IntArray = np.ascontiguousarray(self.problem.supplies.T).ravel()
        return rhs

    @property
    def bundle_has_low(self) -> np.ndarray:
        has_low: np.ndarray = self.problem.low != 0
        return has_low

    def csc(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Column starts, row indices (ascending within a column) and values of the constraint matrix."""
        loop = self.self_loop
        count = np.where(loop, 1, 3)
        start = np.zeros(self.num_columns + 1, dtype=np.int64)
        np.cumsum(count, out=start[1:])
        entries = int(start[-1])
        check_highs_size(self.num_rows, self.num_columns, entries)
        index = np.empty(entries, dtype=np.int32)
        value = np.empty(entries, dtype=np.float64)
        first = start[:-1]
        flow = ~loop
        at = first[flow]
        tail_row, head_row = self.tail_row[flow], self.head_row[flow]
        tail_first = tail_row < head_row
        index[at] = np.minimum(tail_row, head_row)
        index[at + 1] = np.maximum(tail_row, head_row)
        index[at + 2] = self.bundle_row[flow]
        value[at] = np.where(tail_first, 1.0, -1.0)
        value[at + 1] = -value[at]
        value[at + 2] = 1.0
        index[first[loop]] = self.bundle_row[loop]
        value[first[loop]] = 1.0
        return start.astype(np.int32), index, value

    def row_bounds(self) -> tuple[np.ndarray, np.ndarray]:
        rhs = self.node_rhs.astype(np.float64)
        up = self.problem.up.astype(np.float64)
        low = np.where(self.bundle_has_low, self.problem.low.astype(np.float64), -np.inf)
        return np.concatenate([rhs, low]), np.concatenate([rhs, up])


def build(problem: FlowProblem) -> LpModel:
    return LpModel(problem=problem)


@dataclass(frozen=True)
class LpSize:
    columns: int
    rows: int
    nonzeros: int


def lp_size(problem: FlowProblem) -> LpSize:
    """The size of the LP that :func:`build` makes, counted from the usable mask (no model built)."""
    return _size(problem.capacities, problem.tail == problem.head, problem.num_nodes)


def table_lp_size(table: CommodityArrays, columns: tuple[int, int] | None = None) -> LpSize:
    """:func:`lp_size` of the instance a file's arrays hold, without making its FlowProblem.
    ``columns``, when given, are its columns and those of them on self-loops, already counted
    (:func:`quendix_tools.stats.capacity_figures`)."""
    assert table.nodes is not None and table.declared_nodes is not None  # always set for a file
    node_ids, _ = numbering(np.concatenate([table.nodes, table.partition_nodes]), table.declared_nodes)
    if columns is None:
        return _size(table.capacities, table.tail == table.head, int(node_ids.size))
    return _sized(columns[0], columns[1], table.num_arcs, table.num_commodities, int(node_ids.size))


def _size(capacities: np.ndarray, self_loop: np.ndarray, nodes: int) -> LpSize:
    capacities = np.asarray(capacities, dtype=np.int64)
    arcs, commodities = capacities.shape
    # Every entry is a column but those at most 0, which are counted natively on every core.
    columns = arcs * commodities - sum(_native.count_at_most_zero(capacities))
    loops = int(np.count_nonzero(capacities[self_loop] > 0))
    return _sized(columns, loops, arcs, commodities, nodes)


def _sized(columns: int, loop_columns: int, arcs: int, commodities: int, nodes: int) -> LpSize:
    # A self-loop's column has its bundle entry only.
    return LpSize(columns, commodities * nodes + arcs, 3 * columns - 2 * loop_columns)


def check_highs_size(rows: int, columns: int, entries: int) -> None:
    for what, count in (("rows", rows), ("columns", columns), ("matrix entries", entries)):
        if count > HIGHS_INDEX_LIMIT:
            raise ValueError(f"the LP has {count} {what}; HiGHS holds at most {HIGHS_INDEX_LIMIT}")
