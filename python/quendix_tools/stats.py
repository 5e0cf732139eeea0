"""Summaries of records computed on their arrays: nothing here builds a per-arc Python list."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from .arrays import CommodityArrays, IntArray

__all__ = ["SupplyBalance", "supply_balance", "parallel_arcs", "closed_arcs_per_commodity",
           "commodity_totals", "node_shares", "node_heterogeneity"]


@dataclass(frozen=True)
class SupplyBalance:
    supply_nodes: int
    demand_nodes: int
    total_supply: int
    total_demand: int

    @property
    def balance(self) -> int:
        return self.total_supply - self.total_demand

    def as_dict(self) -> dict[str, int]:
        return {"supply_nodes": self.supply_nodes, "demand_nodes": self.demand_nodes,
                "total_supply": self.total_supply, "total_demand": self.total_demand, "balance": self.balance}


def _exact_sum(values: IntArray) -> int:
    """The sum as a Python int: int64 sums of large supplies could wrap."""
    if values.size == 0:
        return 0
    limit = np.iinfo(np.int64).max // max(values.size, 1)
    if int(np.abs(values).max(initial=0)) <= limit and int(values.min(initial=0)) > np.iinfo(np.int64).min:
        return int(values.sum())
    return sum(int(v) for v in values)


def supply_balance(amounts: IntArray) -> SupplyBalance:
    """Supply and demand of a node-amount array (positive: supply, negative: demand)."""
    positive = amounts[amounts > 0]
    negative = amounts[amounts < 0]
    return SupplyBalance(int(positive.size), int(negative.size), _exact_sum(positive), -_exact_sum(negative))


def parallel_arcs(tail: IntArray, head: IntArray) -> dict[str, int]:
    """Ordered (tail, head) pairs with two or more arcs, and the arcs in them."""
    if tail.size == 0:
        return {"pairs": 0, "arcs": 0}
    pairs = np.stack([tail, head], axis=1)
    _, counts = np.unique(pairs, axis=0, return_counts=True)
    shared = counts[counts > 1]
    return {"pairs": int(shared.size), "arcs": int(shared.sum())}


def closed_arcs_per_commodity(arrays: CommodityArrays) -> npt.NDArray[np.int64]:
    """For each commodity, the arcs it cannot use: its own capacity is 0 or less, or the arc's
    shared capacity ``up`` is (randomized capacities raise a 0 to 1, but the bundle stays 0)."""
    k = arrays.num_commodities
    if arrays.num_arcs == 0 or k == 0:
        return np.zeros(k, dtype=np.int64)
    shut = arrays.up <= 0
    if not arrays.capacities_vary:
        closed = int(np.count_nonzero(shut | (arrays.capacities[:, 0] <= 0)))
        return np.full(k, closed, dtype=np.int64)
    closed_each: npt.NDArray[np.int64] = np.count_nonzero((arrays.capacities <= 0) | shut[:, None], axis=0).astype(
        np.int64)
    return closed_each


def commodity_totals(arrays: CommodityArrays) -> tuple[list[int], list[int]]:
    """Per commodity, the sum of its positive amounts (supply) and of its negative ones' magnitudes (demand)."""
    partition = arrays.partition
    supply = [_exact_sum(column[column > 0]) for column in partition.T]
    demand = [-_exact_sum(column[column < 0]) for column in partition.T]
    return supply, demand


def node_shares(arrays: CommodityArrays) -> npt.NDArray[np.float64]:
    """Each active node's per-commodity share of its amount, rows of active nodes only (a node
    is active when its total is not 0)."""
    active = arrays.totals != 0
    amounts = np.abs(arrays.partition[active].astype(np.float64))
    shares: npt.NDArray[np.float64] = amounts / np.abs(arrays.totals[active].astype(np.float64))[:, None]
    return shares


def node_heterogeneity(shares: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Per node, the distance of its shares from an even split: 0 even, 1 all in one commodity."""
    k = shares.shape[1] if shares.ndim == 2 else 0
    if k < 2:
        return np.zeros(shares.shape[0])
    return np.abs(shares - 1.0 / k).sum(axis=1) * (k / (2.0 * (k - 1)))
