"""Export to the pprn format (one file, whitespace-separated integers).

Header `N M K 0 0`; then K lines of M costs (commodity 1's first), K lines of M
capacities (0 where the commodity is closed), K lines of N deficits (demand
positive, supply negative), one line of M bundle capacities, and M lines
`tail head`.
"""

from __future__ import annotations

import os

import numpy as np

from .. import atomic
from .report import ExportReport
from .rules import network_arcs
from ..flow.problem import FlowProblem
from .text_rows import write_line, write_rows


def write(problem: FlowProblem, path: str | os.PathLike[str]) -> ExportReport:
    arcs = network_arcs(problem, "pprn")
    kept = arcs.kept
    path = os.fspath(path)
    with atomic.output_path(path) as temporary, open(temporary, "wb") as stream:
        header = f"{problem.num_nodes} {kept.size} {problem.num_commodities} 0 0\n".encode()
        stream.write(header)
        written = len(header)
        costs = problem.costs[kept]
        capacities = problem.capacities[kept]
        for table in (costs, capacities):
            for k in range(problem.num_commodities):
                written += write_line(stream, np.ascontiguousarray(table[:, k]))
        for k in range(problem.num_commodities):
            written += write_line(stream, -problem.supplies[:, k])
        written += write_line(stream, problem.up[kept])
        written += write_rows(stream, [problem.tail[kept] + 1, b" ", problem.head[kept] + 1, b"\n"])
    return ExportReport(files=(path,), bytes_written=written, self_loops_left_out=arcs.self_loops_left_out)
