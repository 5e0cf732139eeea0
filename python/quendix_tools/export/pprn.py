"""Export to the pprn format (one file, whitespace-separated integers).

Header `N M K 0 0`; then K lines of M costs (commodity 1's first), K lines of M
capacities (0 where the commodity is closed), K lines of N deficits (demand
positive, supply negative), one line of M bundle capacities, and M lines
`tail head`.

`read` turns a pprn file back into an instance: a capacity of -1 (none) becomes the arc's
bundle capacity, a negative bundle capacity (none) the total supply.
"""

from __future__ import annotations

import os

import numpy as np

from .. import atomic
from . import integer_text
from .integer_text import checked_memory
from .report import ExportReport
from .rules import INDEX_LIMIT, network_arcs
from ..flow.problem import FlowProblem
from ..atomic import FlushBehind
from .text_rows import shifted, write_columns, write_rows


def write(problem: FlowProblem, path: str | os.PathLike[str]) -> ExportReport:
    arcs = network_arcs(problem, "pprn")
    kept = arcs.kept
    path = os.fspath(path)
    with atomic.output_path(path) as temporary, open(temporary, "wb") as stream, \
            FlushBehind(stream.fileno()) as behind:
        header = f"{problem.num_nodes} {kept.size} {problem.num_commodities} 0 0\n".encode()
        stream.write(header)
        written = len(header)
        # The tables themselves unless self-loops are left out.
        every_arc = kept.size == problem.num_arcs
        costs = problem.costs if every_arc else problem.costs[kept]
        capacities = problem.capacities if every_arc else problem.capacities[kept]
        # A commodity's line is a column of the (M, K) tables: written from blocks of rows. Each
        # section done goes to the device while the next is formatted.
        written += write_columns(stream, costs)
        behind.checkpoint()
        written += write_columns(stream, capacities)
        behind.checkpoint()
        written += write_columns(stream, problem.supplies, negate=True)
        behind.checkpoint()
        # The bundle capacities: one line, the column of an (M, 1) table.
        written += write_columns(stream, (problem.up if every_arc else problem.up[kept])[:, None])
        tail, head = (problem.tail, problem.head) if every_arc else (problem.tail[kept], problem.head[kept])
        written += write_rows(stream, [shifted(tail, 1), b" ", shifted(head, 1), b"\n"])
    return ExportReport(files=(path,), bytes_written=written, self_loops_left_out=arcs.self_loops_left_out)


# The header: N M K and two numbers the format keeps for other uses.
_HEADER_VALUES = 5


def read(path: str | os.PathLike[str]) -> FlowProblem:
    """The instance of a pprn file.

    Raises
    ------
    ImportRefused
        Values that are no integers, counts that do not add up to the header's, ends outside
        1..N, capacities below -1: the file, the line, the reason.
    """
    text = integer_text.read(path, "costs and capacities")
    values = text.values
    if values.size < _HEADER_VALUES:
        raise text.refuse(values.size, f"{values.size} values; a pprn file starts with 5 (N M K 0 0)")
    nodes, arcs, k_count = (int(v) for v in values[:3])
    for what, count, low in (("nodes", nodes, 0), ("arcs", arcs, 0), ("commodities", k_count, 1)):
        if not low <= count <= INDEX_LIMIT:
            raise text.refuse(0, f"{count} {what}: outside {low}..{INDEX_LIMIT}")
    expected = _HEADER_VALUES + 2 * k_count * arcs + k_count * nodes + 3 * arcs
    # The header's counts are only believed as far as the file backs them.
    if values.size != expected:
        at = min(values.size, expected)
        raise text.refuse(at, f"{values.size} values where N = {nodes}, M = {arcs}, K = {k_count} call for "
                              f"{expected}" + (" (the file ends early)" if values.size < expected else ""))
    checked_memory(nodes, arcs, k_count, text)
    at = _HEADER_VALUES
    size = k_count * arcs
    costs = values[at:at + size].reshape(k_count, arcs).T.copy()
    capacities_at = at + size
    capacities = values[capacities_at:capacities_at + size].reshape(k_count, arcs).T.copy()
    deficits_at = capacities_at + size
    supplies = -values[deficits_at:deficits_at + k_count * nodes].reshape(k_count, nodes).T
    bundle_at = deficits_at + k_count * nodes
    bundle = values[bundle_at:bundle_at + arcs]
    ends_at = bundle_at + arcs
    ends = values[ends_at:].reshape(arcs, 2)
    wrong = np.flatnonzero(((ends < 1) | (ends > nodes)).ravel())
    if wrong.size:
        raise text.refuse(ends_at + int(wrong[0]), f"node {ends.ravel()[wrong[0]]} outside 1..{nodes}")
    wrong = np.flatnonzero((capacities.T < -1).ravel())
    if wrong.size:
        raise text.refuse(capacities_at + int(wrong[0]), f"capacity {capacities.T.ravel()[wrong[0]]} is negative "
                          "(only -1, none, is allowed)")
    total_supply = int(np.clip(supplies, 0, None).sum())
    up = np.where(bundle >= 0, bundle, total_supply)
    capacities = np.where(capacities == -1, up[:, None], capacities)
    return FlowProblem(node_ids=np.arange(1, nodes + 1, dtype=np.int64), tail=ends[:, 0] - 1, head=ends[:, 1] - 1,
                       low=np.zeros(arcs, dtype=np.int64), up=up.copy(), capacities=capacities, costs=costs,
                       supplies=np.ascontiguousarray(supplies))
