"""What the network formats (mnetgen, pprn) can hold, checked before anything is written.

Their readers keep node, arc and commodity numbers in 32-bit integers, read a
negative capacity as "unbounded", have no lower bounds, and refuse an arc from a
node to itself. Self-loops that no commodity would use at an optimum (no
negative cost on an open commodity) are left out; any other misfit refuses
the export, naming the first arc concerned.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Final

import numpy as np

from ..flow.problem import FlowProblem

# Largest node, arc, commodity or bundle count the readers of both formats hold.
INDEX_LIMIT: Final = 2**31 - 1


class ExportRefused(ValueError):
    """The instance cannot be said in the chosen format; nothing was written."""


@dataclass(frozen=True)
class NetworkArcs:
    """The arcs a network-format file holds (positions, in file order) and the self-loops left out."""

    kept: np.ndarray
    self_loops_left_out: int


def network_arcs(problem: FlowProblem, format_name: str) -> NetworkArcs:
    """The arcs of `problem` that a `format_name` file holds; raises ExportRefused when it cannot hold them."""
    loops = problem.tail == problem.head
    # The (M, K) tables are looked at arc by arc only when a first pass over them finds a misfit.
    no_arc = np.zeros(problem.num_arcs, dtype=bool)
    negative_capacity = (problem.capacities < 0).any(axis=1) if _smallest(problem.capacities) < 0 else no_arc
    carries_profit = no_arc
    if loops.any():
        carries_profit = loops & ((problem.costs < 0) & problem.usable).any(axis=1) & (problem.up > 0)
    problems: list[tuple[np.ndarray, Callable[[int], str]]] = [
        (problem.low != 0, lambda a: f"its lower bound is {problem.low[a]}, and the format has none"),
        (problem.up < 0, lambda a: f"its bundle capacity is negative ({problem.up[a]})"),
        (negative_capacity, lambda a: _negative_capacity(problem, a)),
        (carries_profit, lambda a: "it is a self-loop with a negative cost, which the format's readers refuse"),
    ]
    first = min(((int(hits[0]), why) for mask, why in problems if (hits := np.flatnonzero(mask)).size),
                default=None, key=lambda pair: pair[0])
    if first is not None:
        arc, why = first
        raise ExportRefused(f"{format_name} cannot hold {problem.describe_arc(arc)}: {why(arc)}")
    kept = np.flatnonzero(~loops)
    for what, count in (("nodes", problem.num_nodes), ("arcs", kept.size), ("commodities", problem.num_commodities)):
        if count > INDEX_LIMIT:
            raise ExportRefused(f"{format_name} cannot hold {count} {what} (its readers stop at {INDEX_LIMIT})")
    return NetworkArcs(kept=kept, self_loops_left_out=int(loops.sum()))


def _smallest(table: np.ndarray) -> int:
    return int(table.min()) if table.size else 0


def _negative_capacity(problem: FlowProblem, arc: int) -> str:
    k = int(np.flatnonzero(problem.capacities[arc] < 0)[0])
    return f"its capacity for commodity {k + 1} is negative ({problem.capacities[arc, k]})"
