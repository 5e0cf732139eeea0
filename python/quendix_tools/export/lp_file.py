"""What the mps and lp files share: the names of the LP's rows and columns, the bounds both
can state, and the one write step (check, build the model, write a file that appears when complete)."""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import BinaryIO, Final

import numpy as np

from .. import atomic
from ..flow.lp_model import LpModel, build
from ..flow.problem import FlowProblem
from .report import ExportReport
from .rules import ExportRefused
from ..atomic import FLUSH_EVERY, FlushBehind
from .text_rows import Part, shifted

# Names of the LP's rows and columns in the mps and lp files, as text_rows parts
# (arc, node and commodity numbers count from 1).
OBJECTIVE_NAME: Final = b"cost"


def column_name(arc: np.ndarray, commodity: np.ndarray) -> list[Part]:
    return [b"x", shifted(arc, 1), b"_", shifted(commodity, 1)]


def node_row_name(row: np.ndarray, num_nodes: int) -> list[Part]:
    return node_row_name_at(row % num_nodes, row // num_nodes)


def node_row_name_at(node: np.ndarray, commodity: np.ndarray) -> list[Part]:
    """The name of the row of `node` for `commodity` (node_row_name of commodity * N + node)."""
    return [b"n", shifted(node, 1), b"_", shifted(commodity, 1)]


def node_row_name_of(node: np.ndarray, commodity: int) -> list[Part]:
    """node_row_name_at of nodes of one commodity, without an array of the commodity."""
    return [b"n", shifted(node, 1), b"_%d" % (commodity + 1)]


def bundle_row_name(arc: np.ndarray) -> list[Part]:
    return [b"b", shifted(arc, 1)]


def check_bounds(problem: FlowProblem, format_name: str) -> None:
    """Refuses an arc whose lower bound exceeds its capacity: neither file format says such a row."""
    wrong = np.flatnonzero(problem.low > problem.up)
    if wrong.size:
        arc = int(wrong[0])
        raise ExportRefused(f"{format_name} cannot hold {problem.describe_arc(arc)}: its lower bound "
                            f"{problem.low[arc]} exceeds its capacity {problem.up[arc]}")


def write_file(problem: FlowProblem, path: str | os.PathLike[str], format_name: str,
               write_model: Callable[[BinaryIO, LpModel], int]) -> ExportReport:
    """Checks the bounds, builds the LP and writes it with `write_model` into a file that appears
    under `path` only when complete."""
    check_bounds(problem, format_name)
    model = build(problem)
    path = os.fspath(path)
    with atomic.output_path(path) as temporary, open(temporary, "wb") as stream, \
            FlushBehind(stream.fileno(), every=FLUSH_EVERY):
        written = write_model(stream, model)
    return ExportReport(files=(path,), bytes_written=written)
