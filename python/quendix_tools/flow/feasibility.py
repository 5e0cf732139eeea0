"""Can each commodity, alone, route its supply? A max-flow test per commodity with OR-Tools.

Commodity k alone may send on arc a at most min(capacity[a, k], up[a]). A super
source feeds every supply node its supply and every demand node drains into a
super sink; the commodity is feasible exactly when the maximum flow equals its
supply (and its supply equals its demand). When it is not, the minimum cut
names the reason: a set X of nodes whose net supply exceeds what the arcs
leaving X can carry, the shortfall being exactly the supply left unrouted.

Passing this test is necessary, not sufficient, for the instance: the
commodities still share the bundles, and arc lower bounds are not part of it.
"""

from __future__ import annotations

import time
from dataclasses import asdict, dataclass, field
from typing import Any, Final

import numpy as np

from . import parallel
from .problem import FlowProblem

# Node ids quoted in a reason before it says "and n more".
IDS_QUOTED: Final = 5


@dataclass(frozen=True)
class Bottleneck:
    """A node set whose net supply exceeds the capacity of the arcs leaving it."""

    nodes: int  # how many nodes the set holds
    node_ids: list[int]  # the first IDS_QUOTED of them, ascending
    net_supply: int  # supply minus demand inside the set
    leaving_capacity: int  # what the arcs leaving the set can carry for the commodity
    leaving_arcs: int  # arcs leaving the set
    leaving_closed: int  # of which closed to the commodity


@dataclass(frozen=True)
class CommodityVerdict:
    commodity: int  # 1-based
    supply: int
    demand: int
    routed: int  # the maximum flow from the supply to the demand nodes
    feasible: bool
    reason: str | None = None
    bottleneck: Bottleneck | None = None


@dataclass(frozen=True)
class FeasibilityReport:
    commodities: list[CommodityVerdict]
    seconds: float
    notes: list[str] = field(default_factory=list)

    @property
    def feasible(self) -> bool:
        return all(verdict.feasible for verdict in self.commodities)

    @property
    def infeasible(self) -> list[CommodityVerdict]:
        return [verdict for verdict in self.commodities if not verdict.feasible]

    def as_dict(self) -> dict[str, Any]:
        return {"feasible": self.feasible, "seconds": self.seconds, "notes": self.notes,
                "commodities": [asdict(verdict) for verdict in self.commodities]}


def commodity_capacities(problem: FlowProblem, k: int) -> np.ndarray:
    """What commodity k alone may send on each arc (0 where it is closed)."""
    capacity: np.ndarray = np.clip(np.minimum(problem.capacities[:, k], problem.up), 0, None)
    return capacity


class _FlowNetwork:
    """The arcs of the instance, a super source and a super sink, built once for all commodities."""

    def __init__(self, problem: FlowProblem) -> None:
        from ortools.graph.python import max_flow  # type: ignore[import-untyped]

        self.problem = problem
        nodes = problem.num_nodes
        self.source, self.sink = nodes, nodes + 1
        self.arcs = np.flatnonzero(problem.tail != problem.head)
        has_supply = (problem.supplies > 0).any(axis=1)
        has_demand = (problem.supplies < 0).any(axis=1)
        self.supply_nodes = np.flatnonzero(has_supply)
        self.demand_nodes = np.flatnonzero(has_demand)
        tails = np.concatenate([problem.tail[self.arcs], np.full(self.supply_nodes.size, self.source),
                                self.demand_nodes])
        heads = np.concatenate([problem.head[self.arcs], self.supply_nodes,
                                np.full(self.demand_nodes.size, self.sink)])
        self.solver = max_flow.SimpleMaxFlow()
        self.solver.add_arcs_with_capacity(tails.astype(np.int32), heads.astype(np.int32),
                                           np.zeros(tails.size, dtype=np.int64))
        self.all_arcs = np.arange(tails.size, dtype=np.int32)

    def max_flow(self, k: int, limit: int) -> tuple[int, np.ndarray]:
        """The maximum flow of commodity k, and its source side as a node mask."""
        from ortools.graph.python import max_flow

        supply = self.problem.supplies[:, k]
        # No arc needs more than the commodity's whole supply; the cap keeps every sum within int64.
        capacity = np.minimum(commodity_capacities(self.problem, k)[self.arcs], limit)
        capacities = np.concatenate([capacity, np.clip(supply[self.supply_nodes], 0, None),
                                     np.clip(-supply[self.demand_nodes], 0, None)])
        self.solver.set_arcs_capacity(self.all_arcs, capacities)
        status = self.solver.solve(self.source, self.sink)
        if status != max_flow.SimpleMaxFlow.OPTIMAL:
            raise RuntimeError(f"OR-Tools max flow failed for commodity {k + 1} (status {status})")
        side = np.asarray(self.solver.get_source_side_min_cut(), dtype=np.int64)
        mask = np.zeros(self.problem.num_nodes + 2, dtype=bool)
        mask[side] = True
        return int(self.solver.optimal_flow()), mask[:self.problem.num_nodes]


def check(problem: FlowProblem, workers: int | None = None) -> FeasibilityReport:
    """Tests every commodity alone; the commodities run in parallel processes when the instance
    is large (`workers`: see :func:`parallel.per_commodity`)."""
    started = time.perf_counter()
    verdicts = parallel.per_commodity(problem, commodity_verdict, workers)
    notes = []
    if (problem.low != 0).any():
        notes.append("arc lower bounds are not part of the per-commodity test")
    return FeasibilityReport(verdicts, time.perf_counter() - started, notes)


# The network of the last instance this process tested: built once for all its commodities.
_NETWORK: list[_FlowNetwork] = []


def commodity_verdict(problem: FlowProblem, k: int) -> CommodityVerdict:
    """Whether commodity k alone can route its supply, and if not why."""
    supply = problem.supplies[:, k]
    total_supply = int(supply[supply > 0].sum())
    total_demand = int(-supply[supply < 0].sum())
    if total_supply != total_demand:
        return CommodityVerdict(k + 1, total_supply, total_demand, 0, False,
                                f"its supply ({total_supply}) and its demand ({total_demand}) differ")
    if total_supply == 0:
        return CommodityVerdict(k + 1, 0, 0, 0, True)
    if not _NETWORK or _NETWORK[0].problem is not problem:
        _NETWORK[:] = [_FlowNetwork(problem)]
    routed, source_side = _NETWORK[0].max_flow(k, total_supply)
    if routed == total_supply:
        return CommodityVerdict(k + 1, total_supply, total_demand, routed, True)
    bottleneck = _bottleneck(problem, k, source_side)
    return CommodityVerdict(k + 1, total_supply, total_demand, routed, False,
                            _reason(total_supply - routed, total_supply, bottleneck), bottleneck)


def _bottleneck(problem: FlowProblem, k: int, inside: np.ndarray) -> Bottleneck:
    leaving = inside[problem.tail] & ~inside[problem.head]
    capacity = commodity_capacities(problem, k)
    ids = problem.node_ids[np.flatnonzero(inside)]
    return Bottleneck(
        nodes=int(ids.size),
        node_ids=[int(i) for i in ids[:IDS_QUOTED]],
        net_supply=int(problem.supplies[inside, k].sum()),
        leaving_capacity=int(capacity[leaving].sum()),
        leaving_arcs=int(leaving.sum()),
        leaving_closed=int((leaving & (problem.capacities[:, k] <= 0)).sum()),
    )


def _reason(unrouted: int, total: int, cut: Bottleneck) -> str:
    listed = ", ".join(map(str, cut.node_ids))
    more = f" and {cut.nodes - len(cut.node_ids)} more" if cut.nodes > len(cut.node_ids) else ""
    one = cut.nodes == 1
    nodes = f"node {listed} holds" if one else f"the {cut.nodes} nodes {listed}{more} hold"
    them = "it" if one else "them"
    if cut.leaving_arcs == 0:
        exits = f"no arc leaves {them}"
    else:
        arcs = "arc leaving" if cut.leaving_arcs == 1 else "arcs leaving"
        exits = (f"the {cut.leaving_arcs} {arcs} {them} carry at most {cut.leaving_capacity} "
                 f"({cut.leaving_closed} of them closed to this commodity)")
    return f"{unrouted} of its {total} units cannot be routed: {nodes} a net supply of {cut.net_supply}, but {exits}"
