"""The ``quendix`` records as read-only numpy arrays.

Every array is ``int64`` and read-only. Where the record keeps the values side by side, or a
fixed number of bytes apart, the array is a view of the record's own memory: no copy is made,
reading it takes microseconds whatever the size, and the array keeps the record alive after
its last other reference is gone. Arrays the record does not hold as such (the row sums of a
generated partition) are built once per call.

Arc arrays follow the arc positions (the order of the arc lines in the file); node arrays say
which node each row is for.

    >>> instance = quendix.load_min_instance("net.min")
    >>> net = network_arrays(instance)
    >>> int(net.up[net.tail == 1].sum())          # capacity leaving node 1
    >>> data = quendix.generate_multi_commodity_data(instance, 10, 2, cap_zero=True)
    >>> ca = commodity_arrays(data)
    >>> (ca.capacities == 0).sum(axis=0)          # closed arcs per commodity
"""

from __future__ import annotations

from dataclasses import dataclass, field, fields
from functools import cached_property
from typing import Any, TypeVar

import numpy as np
import numpy.typing as npt

import quendix

from . import _native

IntArray = npt.NDArray[np.int64]
_Arrays = TypeVar("_Arrays", "NetworkArrays", "CommodityArrays")

__all__ = ["NetworkArrays", "CommodityArrays", "network_arrays", "commodity_arrays"]


@dataclass(frozen=True, eq=False)
class NetworkArrays:
    """The arrays of a :class:`quendix.NetworkInstance` (a ``.min`` file).

    Attributes:
        num_nodes: node count declared by the problem line.
        num_arcs: arc count declared by the problem line.
        nodes: ``(n,)`` every node id of the file once, in order of first appearance
            (the record's ``nodes``).
        supply_nodes: ``(s,)`` the ids of the nodes that have a node line, ascending.
        supplies: ``(s,)`` their supply (negative: demand), aligned with ``supply_nodes``.
        tail, head: ``(M,)`` the arc's end nodes, per arc position.
        low, up: ``(M,)`` the arc's lower and upper flow bound (``up`` is its capacity).
        cost: ``(M,)`` the arc's cost per unit of flow.
        index: ``(M,)`` the arc's number among the arcs with the same (tail, head), from 0.
    """

    num_nodes: int
    num_arcs: int
    nodes: IntArray
    supply_nodes: IntArray
    supplies: IntArray
    tail: IntArray
    head: IntArray
    low: IntArray
    up: IntArray
    cost: IntArray
    index: IntArray


@dataclass(frozen=True, eq=False)
class CommodityArrays:
    """The arrays of a :class:`quendix.MultiCommodityData` or a
    :class:`quendix.ParsedMulticommodityInstance`.

    Attributes:
        num_commodities: K.
        partition_nodes: ``(N,)`` the ids of the nodes in the partition, ascending.
        partition: ``(N, K)`` row i holds the per-commodity amounts of ``partition_nodes[i]``,
            commodity 0 first (positive: supply, negative: demand).
        totals: ``(N,)`` each partition node's total: for a file, the total its node line
            states (as read, not checked); for generated data, the row sum (built).
        tail, head: ``(M,)`` the arc's end nodes, per arc position.
        index: ``(M,)`` the arc's number among the arcs with the same (tail, head), from 0
            (computed on first use for generated data).
        up: ``(M,)`` the arc's shared capacity (its upper bound in the base network).
        capacities: ``(M, K)`` row p holds arc p's capacity per commodity (0: closed to that
            commodity). When the group does not vary per commodity (``capacities_vary`` is
            false: no randomization, no zeroing) the record keeps one value per arc and this is
            a broadcast view of it: strides ``(8, 0)``, every column the same memory.
        costs: ``(M, K)`` row p holds arc p's cost per commodity; a broadcast view like
            ``capacities`` when ``costs_vary`` is false.
        capacities_vary, costs_vary: whether the group is stored per commodity.
        method: the split method number (0 spread, 1 uniform, 2 beta-binomial).
        randomized_capacities, randomized_costs, cap_zero: the generation flags.
        zero_fraction: the capacity-zeroing fraction.
        seed: the seed (a file written without randomness holds 0).
        nodes: for a file, ``(n,)`` every node id once in order of first appearance;
            ``None`` for generated data (take the nodes from the network instance).
        declared_nodes, declared_arcs: for a file, N and M of its problem line; ``None`` for
            generated data.

    Arrays of a file whose node or arc lines do not all carry K values (lines before the
    problem line, or under another K) cannot be made: :func:`commodity_arrays` raises
    :class:`ValueError` for them.
    """

    num_commodities: int
    partition_nodes: IntArray
    partition: IntArray
    totals: IntArray
    tail: IntArray
    head: IntArray
    up: IntArray
    capacities: IntArray
    costs: IntArray
    capacities_vary: bool
    costs_vary: bool
    method: int
    randomized_capacities: bool
    randomized_costs: bool
    cap_zero: bool
    zero_fraction: float
    seed: int
    nodes: IntArray | None
    declared_nodes: int | None
    declared_arcs: int | None
    _record: Any = field(repr=False)

    @cached_property
    def index(self) -> IntArray:
        """``(M,)`` the arc's number among the arcs with the same (tail, head), from 0: a view of
        a file's record; for generated data, which keeps only the pairs, numbered on first use."""
        index: IntArray = np.asarray(_native.arc_index(self._record))
        return index

    @property
    def num_arcs(self) -> int:
        """M, the number of arcs."""
        return int(self.tail.shape[0])


def network_arrays(instance: quendix.NetworkInstance) -> NetworkArrays:
    """The arrays of a network instance; every one is a view of the record."""
    return _build(NetworkArrays, _native.network_tables(instance))


def commodity_arrays(
    record: quendix.MultiCommodityData | quendix.ParsedMulticommodityInstance,
) -> CommodityArrays:
    """The arrays of generated multi-commodity data or of an instance read from a file.

    Raises:
        TypeError: ``record`` is neither record.
        ValueError: a node or arc line of the file does not carry K values.
    """
    return _build(CommodityArrays, {**_native.commodity_tables(record), "_record": record})


def _build(cls: type[_Arrays], tables: dict[str, Any]) -> _Arrays:
    values: dict[str, Any] = {}
    for field in fields(cls):
        value = tables[field.name]
        values[field.name] = np.asarray(value) if isinstance(value, _native.TableBuffer) else value
    return cls(**values)
