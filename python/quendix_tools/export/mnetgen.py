"""Export to the mnetgen format (the Mnetgen and PDS collections): four files BASE.nod, .arc, .sup, .mut.

- `.nod`: one line `K N M B`: commodities, nodes, arcs (arc names), bundle lines.
- `.arc`: one line `name tail head k cost cap ptr` per arc and commodity that may
  use it, arcs in file order, commodities ascending; `k` is -1 on a single line
  that holds for every commodity when the arc's capacities are equal and open
  and its costs equal. `ptr` is the arc's bundle line; every arc has one, its
  `up`, so ptr = name.
- `.sup`: `node k value` for every non-zero supply (positive) or demand (negative).
- `.mut`: `ptr cap` for every bundle, in pointer order.

The four files appear together: all are renamed into place once all are complete, or none is.
"""

from __future__ import annotations

import os
from contextlib import ExitStack
from typing import BinaryIO, Final

import numpy as np

from .. import atomic
from .report import ExportReport
from .rules import network_arcs
from ..flow.problem import FlowProblem
from .text_rows import write_rows

SUFFIXES: Final = (".nod", ".arc", ".sup", ".mut")
# The commodity number of a line that holds for every commodity.
EVERY_COMMODITY: Final = -1
# Arcs whose lines are built at once (their K columns each).
_ARC_BLOCK: Final = 1 << 17


def paths(base: str | os.PathLike[str]) -> list[str]:
    return [os.fspath(base) + suffix for suffix in SUFFIXES]


def write(problem: FlowProblem, base: str | os.PathLike[str]) -> ExportReport:
    arcs = network_arcs(problem, "mnetgen")
    kept = arcs.kept
    written = 0
    targets = paths(base)
    with atomic.output_paths(targets) as temporary, ExitStack() as stack:
        nod, arc, sup, mut = (stack.enter_context(open(path, "wb")) for path in temporary)
        header = f"{problem.num_commodities} {problem.num_nodes} {kept.size} {kept.size}\n".encode()
        nod.write(header)
        written += len(header)
        written += _write_arc_lines(arc, problem, kept)
        node, k = np.nonzero(problem.supplies)
        written += write_rows(sup, [node + 1, b" ", k + 1, b" ", problem.supplies[node, k], b"\n"])
        names = np.arange(1, kept.size + 1, dtype=np.int64)
        written += write_rows(mut, [names, b" ", problem.up[kept], b"\n"])
    return ExportReport(files=tuple(targets), bytes_written=written, self_loops_left_out=arcs.self_loops_left_out)


def _write_arc_lines(stream: BinaryIO, problem: FlowProblem, kept: np.ndarray) -> int:
    written = 0
    for start in range(0, kept.size, _ARC_BLOCK):
        block = kept[start:start + _ARC_BLOCK]
        capacities = problem.capacities[block]
        costs = problem.costs[block]
        open_ = capacities > 0
        shared = (open_.all(axis=1) & (capacities == capacities[:, :1]).all(axis=1)
                  & (costs == costs[:, :1]).all(axis=1))
        lines = open_ & ~shared[:, None]
        lines[:, 0] |= shared
        row, k = np.nonzero(lines)
        arc = block[row]
        name = start + row + 1
        commodity = np.where(shared[row], EVERY_COMMODITY, k + 1)
        written += write_rows(stream, [name, b" ", problem.tail[arc] + 1, b" ", problem.head[arc] + 1, b" ",
                                       commodity, b" ", costs[row, k], b" ", capacities[row, k], b" ", name, b"\n"])
    return written
