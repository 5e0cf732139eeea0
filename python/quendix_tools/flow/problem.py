"""A multi-commodity min-cost flow instance as numpy arrays with its nodes numbered.

This is the one form that the exporters, the LP model, the feasibility check and
the repair read. Nodes are numbered 0..N-1 in ascending id order; when every id
already lies in 1..N (N the declared node count) node i is id i+1, so files that
number their nodes 1..N keep their numbers, isolated nodes included.

A commodity may use an arc when its capacity there is positive; the arc's `up`
bounds the sum of all commodities' flows on it (the bundle), `low` bounds that
sum from below.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Any, Final
from dataclasses import dataclass, field
from functools import cached_property

import numpy as np
import quendix

from .. import arrays
from .lower_bounds import lower_bounds


@dataclass(frozen=True, eq=False)
class FlowProblem:
    node_ids: np.ndarray  # (N,) the id of each node number, ascending
    tail: np.ndarray  # (M,) node numbers, arcs in file order
    head: np.ndarray  # (M,)
    low: np.ndarray  # (M,) lower bound of the bundle
    up: np.ndarray  # (M,) bundle capacity
    capacities: np.ndarray  # (M, K) per-commodity capacities; 0 closes the arc to the commodity
    costs: np.ndarray  # (M, K) per-commodity unit costs
    supplies: np.ndarray  # (N, K) supply (positive) or demand (negative) per node and commodity
    source: Any = field(default=None, repr=False)  # the commodity arrays it was built from

    @property
    def num_nodes(self) -> int:
        return int(self.node_ids.size)

    @property
    def num_arcs(self) -> int:
        return int(self.tail.size)

    @property
    def num_commodities(self) -> int:
        return int(self.supplies.shape[1])

    @cached_property
    def usable(self) -> np.ndarray:
        """(M, K) bool: commodity k may use arc a."""
        return self.capacities > 0

    def describe_arc(self, position: int) -> str:
        """An arc as a user finds it in the input file: its number among the arc lines and its end ids."""
        return (f"arc {position + 1} ({self.node_ids[self.tail[position]]} -> "
                f"{self.node_ids[self.head[position]]})")


def load(path: str | os.PathLike[str]) -> FlowProblem:
    """Reads a multi-commodity file, lower bounds included."""
    return from_parsed(path, quendix.load_multi_commodity_instance(os.fspath(path)))


def from_parsed(path: str | os.PathLike[str], record: quendix.ParsedMulticommodityInstance) -> FlowProblem:
    """The instance of a record read from `path` (the file is scanned again for the lower bounds).

    Raises ValueError when a node or arc line does not carry K values."""
    table = arrays.commodity_arrays(record)
    assert table.nodes is not None and table.declared_nodes is not None  # always set for a file
    return _build(table, table.nodes, table.declared_nodes, lower_bounds(path, table.tail.size))


def from_generated(instance: quendix.NetworkInstance, data: quendix.MultiCommodityData) -> FlowProblem:
    """The instance that `save_multi_commodity_instance(path, instance, data)` would write."""
    network = arrays.network_arrays(instance)
    return _build(arrays.commodity_arrays(data), network.nodes, network.num_nodes, network.low)


def _build(table: arrays.CommodityArrays, ids: np.ndarray, declared_nodes: int, low: np.ndarray) -> FlowProblem:
    node_ids, number = numbering(np.concatenate([ids, table.partition_nodes]), declared_nodes)
    supplies = np.zeros((node_ids.size, table.num_commodities), dtype=np.int64)
    supplies[number(table.partition_nodes)] = table.partition
    return FlowProblem(
        node_ids=node_ids,
        tail=number(table.tail),
        head=number(table.head),
        low=np.asarray(low, dtype=np.int64),
        up=table.up,
        capacities=table.capacities,
        costs=table.costs,
        supplies=supplies,
        source=table,
    )


# Node numbers kept as the ids are at most this many times the nodes present (plus a few):
# the header's node count is a hint that only the lines can back, and a damaged one
# ("p min 1000000000 ...") must not size the tables.
_KEPT_SPREAD: Final = 4
_KEPT_SLACK: Final = 1024


def _distinct(ids: np.ndarray, declared_nodes: int) -> np.ndarray:
    """np.unique(ids); ids within 1..declared_nodes are marked in a table of present ids
    instead of sorted (a sort of every arc end took most of `quendix info` on large files), while
    that table stays within the spread the ids back."""
    ids = np.asarray(ids)
    if ids.dtype == np.int64 and ids.size and 0 < declared_nodes <= _KEPT_SPREAD * ids.size + _KEPT_SLACK:
        low, high = int(ids.min()), int(ids.max())
        if low >= 1 and high <= declared_nodes:
            present = np.zeros(high + 1, dtype=bool)
            present[ids] = True
            return np.flatnonzero(present).astype(np.int64, copy=False)
    return np.unique(ids)


def numbering(ids: np.ndarray, declared_nodes: int) -> tuple[np.ndarray, Callable[[np.ndarray], np.ndarray]]:
    """The ascending node ids and a function from ids to node numbers 0..N-1.

    Ids that all lie in 1..declared_nodes keep their places: N is declared_nodes, isolated
    nodes included, as long as the nodes present back that count (N at most four times
    their number, plus 1024); past it, N is the largest id when that is backed, and
    otherwise the distinct ids are ranked, as they are when some id lies outside 1..declared_nodes.
    """
    distinct = _distinct(ids, declared_nodes)
    backed = _KEPT_SPREAD * int(distinct.size) + _KEPT_SLACK
    if distinct.size == 0 or (distinct[0] >= 1 and distinct[-1] <= declared_nodes):
        count = max(int(declared_nodes), 0)
        if count > backed:
            count = int(distinct[-1]) if distinct.size else 0
        if count <= backed:
            return np.arange(1, count + 1, dtype=np.int64), lambda values: np.asarray(values, dtype=np.int64) - 1
    return distinct, lambda values: np.searchsorted(distinct, values).astype(np.int64)
