"""Summaries of records computed on their arrays: nothing here builds a per-arc Python list.

Per-commodity results are numpy arrays of length K. Where every commodity has the same value
because the record holds nothing per commodity (a group that does not vary, a partition
without rows) the array is a read-only broadcast of that value, so a header with a huge K costs
no memory here. Large tables are reduced block by block, so temporaries stay small.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Final

import numpy as np
import numpy.typing as npt

from . import _native
from .arrays import CommodityArrays, IntArray

__all__ = ["SupplyBalance", "supply_balance", "parallel_arcs", "closed_arcs_per_commodity", "CapacityFigures",
           "capacity_figures",
           "CommodityTotals", "commodity_totals", "node_shares", "node_heterogeneity", "exact_sum",
           "sum_fits", "BLOCK_ROWS"]

_INT64_MAX: Final = int(np.iinfo(np.int64).max)
_INT64_MIN: Final = int(np.iinfo(np.int64).min)
# Rows of an (M, K) or (N, K) table reduced at a time.
BLOCK_ROWS: Final = 1 << 16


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


def sum_fits(values: IntArray, terms: int) -> bool:
    """Whether a sum of ``terms`` values of this array cannot leave the int64 range.

    Parameters
    ----------
    values
        An int64 array.
    terms
        How many of its values a sum adds.

    Returns
    -------
    bool

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> sum_fits(np.array([1000, -5]), 10), sum_fits(np.array([2**62, 1]), 2)
    (True, False)
    """
    if values.size == 0:
        return True
    low, high = int(values.min()), int(values.max())
    return low > _INT64_MIN and max(-low, high) <= _INT64_MAX // max(terms, 1)


def exact_sum(values: IntArray) -> int:
    """The sum as a Python int: int64 sums of large supplies could wrap.

    Parameters
    ----------
    values
        An int64 array.

    Returns
    -------
    int

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> exact_sum(np.array([2**62, 2**62, 2**62]))
    13835058055282163712
    """
    if sum_fits(values, values.size):
        return int(values.sum())
    return sum(int(v) for v in values.ravel())


def supply_balance(amounts: IntArray) -> SupplyBalance:
    """Supply and demand of a node-amount array (positive: supply, negative: demand).

    Parameters
    ----------
    amounts
        One amount per node.

    Returns
    -------
    SupplyBalance

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> supply_balance(np.array([5, 0, -3, -2])).as_dict()
    {'supply_nodes': 1, 'demand_nodes': 2, 'total_supply': 5, 'total_demand': 5, 'balance': 0}
    """
    positive = amounts[amounts > 0]
    negative = amounts[amounts < 0]
    return SupplyBalance(int(positive.size), int(negative.size), exact_sum(positive), -exact_sum(negative))


def parallel_arcs(index: IntArray) -> dict[str, int]:
    """Ordered (tail, head) pairs with two or more arcs, and the arcs in them, from the arcs'
    parallel numbers: every such pair has exactly one arc numbered 1, and its arcs are the
    ones numbered 1 or more plus its arc numbered 0.

    Parameters
    ----------
    index
        Each arc's number among the arcs of its (tail, head) pair, from 0.

    Returns
    -------
    dict
        ``pairs`` and ``arcs``.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> parallel_arcs(np.array([0, 1, 2, 0, 0, 1]))
    {'pairs': 2, 'arcs': 5}
    """
    pairs = int(np.count_nonzero(index == 1))
    return {"pairs": pairs, "arcs": int(np.count_nonzero(index >= 1)) + pairs}


def _constant(value: int, k: int) -> npt.NDArray[np.int64]:
    """K equal values without K values of memory."""
    return np.broadcast_to(np.int64(value), (k,))


def _column_reduce(table: IntArray, reduce: Callable[[IntArray], npt.NDArray[np.int64]]) -> npt.NDArray[np.int64]:
    """Sum over row blocks of ``reduce(block)``, each a (K,) int64 array."""
    total = np.zeros(table.shape[1], dtype=np.int64)
    for start in range(0, table.shape[0], BLOCK_ROWS):
        total += reduce(table[start:start + BLOCK_ROWS])
    return total


def closed_arcs_per_commodity(arrays: CommodityArrays) -> npt.NDArray[np.int64]:
    """For each commodity, the arcs it cannot use: its own capacity is 0 or less, or the arc's
    shared capacity ``up`` is (randomized capacities raise a 0 to 1, but the bundle stays 0).

    Parameters
    ----------
    arrays
        The record's arrays.

    Returns
    -------
    numpy.ndarray
        K counts (read-only and constant when the capacities do not vary).

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> import quendix
    >>> from quendix_tools.arrays import commodity_arrays
    >>> data = quendix.generate_multi_commodity_data(  # doctest: +SKIP
    ...     quendix.load_min_instance("examples/netgen_small.min"), 3, 0, cap_zero=True, cap_zero_param=0.5)
    >>> closed_arcs_per_commodity(commodity_arrays(data)).tolist()  # doctest: +SKIP
    [80, 80, 80]
    """
    return capacity_figures(arrays).closed


@dataclass(frozen=True)
class CapacityFigures:
    """What one pass over a record's capacities finds: :func:`closed_arcs_per_commodity`,
    :func:`parallel_arcs`, the columns of its LP (the (arc, commodity) pairs of capacity above
    0) with those of them on self-loops, and the arcs with a negative per-commodity capacity
    (for the input checks)."""

    closed: npt.NDArray[np.int64]
    parallel: dict[str, int]
    columns: int
    loop_columns: int
    # Arcs with a capacity below 0 for some commodity, and the first of them (-1 for none).
    negative_arcs: int
    first_negative_arc: int


def capacity_figures(arrays: CommodityArrays) -> CapacityFigures:
    """:func:`closed_arcs_per_commodity`, :func:`parallel_arcs` and the LP's column counts in one
    native pass over the capacities on every core (as separate passes they read the (M, K)
    table three times and the arcs' columns four).

    Parameters
    ----------
    arrays
        The record's arrays.

    Returns
    -------
    CapacityFigures

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> figures = capacity_figures(commodity_arrays(data))  # doctest: +SKIP
    >>> figures.closed.tolist() == closed_arcs_per_commodity(commodity_arrays(data)).tolist()  # doctest: +SKIP
    True
    """
    k = arrays.num_commodities
    closed_bytes, at_most_zero, loop_columns, index_one, index_above_zero, negative, first_negative = (
        _native.capacity_counts(np.asarray(arrays.capacities, dtype=np.int64), arrays.up, arrays.tail,
                                arrays.head, arrays.index))
    if arrays.num_arcs == 0 or k == 0:
        closed = _constant(0, k)
    else:
        closed = np.frombuffer(closed_bytes, dtype=np.int64)
        if not arrays.capacities_vary:
            # Every column is the first: K equal counts without K values of memory.
            closed = _constant(int(closed[0]), k)
    return CapacityFigures(closed, {"pairs": index_one, "arcs": index_above_zero + index_one},
                           arrays.num_arcs * k - at_most_zero, loop_columns, negative,
                           first_negative if negative else -1)


@dataclass(frozen=True)
class CommodityTotals:
    """Per commodity (arrays of length K): the sum of its positive amounts, the magnitude of the
    sum of its negative ones, and how many nodes supply it (sources) or demand it (sinks).
    Sums are int64, or Python ints in an object array where int64 could wrap."""

    supply: npt.NDArray[np.int64]
    demand: npt.NDArray[np.int64]
    sources: npt.NDArray[np.int64]
    sinks: npt.NDArray[np.int64]


def commodity_totals(arrays: CommodityArrays) -> CommodityTotals:
    """Each commodity's supply, demand, sources and sinks, summed block by block.

    Parameters
    ----------
    arrays
        The record's arrays.

    Returns
    -------
    CommodityTotals

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> totals = commodity_totals(commodity_arrays(data))  # doctest: +SKIP
    >>> totals.supply.tolist() == totals.demand.tolist()  # doctest: +SKIP
    True
    """
    partition = arrays.partition
    k = arrays.num_commodities
    if partition.shape[0] == 0 or k == 0:
        zero = _constant(0, k)
        return CommodityTotals(zero, zero, zero, zero)
    sources = _column_reduce(partition, lambda block: np.count_nonzero(block > 0, axis=0))
    sinks = _column_reduce(partition, lambda block: np.count_nonzero(block < 0, axis=0))
    if sum_fits(partition, partition.shape[0]):
        supply = _column_reduce(partition, lambda block: np.where(block > 0, block, 0).sum(axis=0))
        demand = _column_reduce(partition, lambda block: np.where(block < 0, -block, 0).sum(axis=0))
    else:
        supply = np.array([exact_sum(column[column > 0]) for column in partition.T], dtype=object)
        demand = np.array([-exact_sum(column[column < 0]) for column in partition.T], dtype=object)
    return CommodityTotals(supply, demand, sources, sinks)


def node_shares(arrays: CommodityArrays) -> npt.NDArray[np.float64]:
    """Each active node's per-commodity share of its amount, rows of active nodes only (a node
    is active when its total is not 0).

    Parameters
    ----------
    arrays
        The record's arrays.

    Returns
    -------
    numpy.ndarray
        (active nodes, K) shares, each row summing to 1 when the node's values sum to its total.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> node_shares(commodity_arrays(data)).sum(axis=1)  # doctest: +SKIP
    array([1., 1., 1., 1.])
    """
    active = arrays.totals != 0
    amounts = np.abs(arrays.partition[active].astype(np.float64))
    shares: npt.NDArray[np.float64] = amounts / np.abs(arrays.totals[active].astype(np.float64))[:, None]
    return shares


def node_heterogeneity(shares: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Per node, the distance of its shares from an even split: 0 even, 1 all in one commodity.

    Parameters
    ----------
    shares
        (nodes, K) shares (:func:`node_shares`).

    Returns
    -------
    numpy.ndarray
        One value per node in 0..1 (all 0 for K < 2).

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> node_heterogeneity(np.array([[0.5, 0.5], [1.0, 0.0]])).tolist()
    [0.0, 1.0]
    """
    k = shares.shape[1] if shares.ndim == 2 else 0
    if k < 2:
        return np.zeros(shares.shape[0])
    return np.abs(shares - 1.0 / k).sum(axis=1) * (k / (2.0 * (k - 1)))
