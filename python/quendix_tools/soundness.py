"""What a multi-commodity file says that does not add up: findings the lenient reader lets through."""

from __future__ import annotations

from collections.abc import Callable

import numpy as np

from .flow_problem import FlowProblem


def findings(problem: FlowProblem) -> list[str]:
    """One sentence per kind of problem, naming the first case; empty for a sound file."""
    table = problem.source
    found: list[str] = []
    ids = np.unique(np.concatenate([table.nodes, table.partition_nodes]))
    declared_nodes, declared_arcs = table.declared_nodes, table.declared_arcs
    outside = ids[(ids < 1) | (ids > declared_nodes)]
    if outside.size:
        found.append(f"{_count(outside.size, 'node id')} outside 1..{declared_nodes} (the header's node "
                     f"count), the first {outside[0]}")
    elif ids.size > declared_nodes:
        found.append(f"the header declares {declared_nodes} nodes, the file names {ids.size}")
    if declared_arcs != problem.num_arcs:
        found.append(f"the header declares {declared_arcs} arcs, the file has {problem.num_arcs} arc lines")
    sums = table.partition.sum(axis=1) if table.partition.size else np.zeros(table.totals.size, dtype=np.int64)
    wrong = np.flatnonzero(sums != table.totals)
    if wrong.size:
        i = int(wrong[0])
        found.append(f"{_count(wrong.size, 'node line')} with a total other than the sum of its values, the "
                     f"first for node {table.partition_nodes[i]} ({table.totals[i]} against {sums[i]})")
    checks: tuple[tuple[np.ndarray, Callable[[int], str]], ...] = (
        (problem.up < 0, lambda a: f"a negative capacity ({problem.up[a]})"),
        (problem.low > problem.up, lambda a: f"a lower bound {problem.low[a]} above its capacity {problem.up[a]}"),
        ((problem.capacities < 0).any(axis=1), lambda a: "a negative capacity for a commodity"),
        (problem.low < 0, lambda a: f"a negative lower bound ({problem.low[a]})"),
    )
    for mask, what in checks:
        hits = np.flatnonzero(mask)
        if hits.size:
            first = int(hits[0])
            more = f" ({_count(hits.size - 1, 'more arc')} likewise)" if hits.size > 1 else ""
            found.append(f"{problem.describe_arc(first)} has {what(first)}{more}")
    return found


def _count(count: int, what: str) -> str:
    return f"{count} {what}{'' if count == 1 else 's'}"
