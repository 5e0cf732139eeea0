"""Small summaries of records that the commands print, write as JSON or plot."""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Final

# Per-commodity lists longer than this are summarised as min..max in one-line output.
_LONGEST_LISTED: Final = 8


def closed_arcs_per_commodity(capacity_lists: Iterable[Sequence[int]], num_commodities: int) -> list[int]:
    """For each commodity, the number of arcs whose capacity for it is 0."""
    closed = [0] * num_commodities
    for capacities in capacity_lists:
        for k, capacity in enumerate(capacities[:num_commodities]):
            closed[k] += capacity == 0
    return closed


def commodity_totals(vectors: Iterable[Sequence[int]], num_commodities: int) -> tuple[list[int], list[int]]:
    """Per commodity, the sum of its positive entries (supply) and of its negative ones' magnitudes (demand)."""
    supply = [0] * num_commodities
    demand = [0] * num_commodities
    for vector in vectors:
        for k, amount in enumerate(vector[:num_commodities]):
            if amount > 0:
                supply[k] += amount
            else:
                demand[k] -= amount
    return supply, demand


def supply_balance(supplies: Mapping[int, int]) -> dict[str, int]:
    positive = [s for s in supplies.values() if s > 0]
    negative = [-s for s in supplies.values() if s < 0]
    return {
        "supply_nodes": len(positive),
        "demand_nodes": len(negative),
        "total_supply": sum(positive),
        "total_demand": sum(negative),
        "balance": sum(positive) - sum(negative),
    }


def parallel_arcs(arc_lists: Iterable[Sequence[int]]) -> dict[str, int]:
    """Ordered (tail, head) pairs with two or more arcs, and the arcs in them."""
    shared = [len(arcs) for arcs in arc_lists if len(arcs) > 1]
    return {"pairs": len(shared), "arcs": sum(shared)}


def node_shares(vector: Sequence[int], supply: int) -> list[float]:
    """Each commodity's part of the node's supply or demand."""
    return [abs(amount) / abs(supply) for amount in vector]


def node_heterogeneity(shares: Sequence[float], num_commodities: int) -> float:
    """Distance of one node's shares from an even split: 0 even, 1 all in one commodity."""
    if num_commodities < 2:
        return 0.0
    even = 1.0 / num_commodities
    scale = num_commodities / (2.0 * (num_commodities - 1))
    return sum(abs(share - even) for share in shares) * scale


def format_counts(counts: Sequence[int]) -> str:
    if len(counts) <= _LONGEST_LISTED:
        return "[" + ", ".join(map(str, counts)) + "]"
    return f"{min(counts)}..{max(counts)} (mean {sum(counts) / len(counts):.1f})"
