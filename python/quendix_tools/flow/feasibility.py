"""Can each commodity, alone, route its supply? A max-flow test per commodity (native, on threads).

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
from types import CapsuleType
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


def check(problem: FlowProblem, workers: int | None = None) -> FeasibilityReport:
    """Tests every commodity alone; the commodities run on `workers` threads (default: the usable
    cores), the native max flow releasing the interpreter lock."""
    started = time.perf_counter()
    network = max_flow_network(problem)

    def verdict(problem: FlowProblem, k: int, stop: np.ndarray) -> CommodityVerdict:
        return commodity_verdict(problem, k, stop, network)

    verdicts = parallel.per_commodity_on_threads(problem, verdict, workers)
    notes = []
    if (problem.low != 0).any():
        notes.append("arc lower bounds are not part of the per-commodity test")
    return FeasibilityReport(verdicts, time.perf_counter() - started, notes)


def max_flow_network(problem: FlowProblem) -> CapsuleType:
    """The arcs' layout that every commodity's max flow shares (built once, read by every thread)."""
    from .. import _native

    return _native.max_flow_network(problem.tail, problem.head, problem.num_nodes)


def commodity_verdict(problem: FlowProblem, k: int, stop: np.ndarray | None = None,
                      network: CapsuleType | None = None) -> CommodityVerdict:
    """Whether commodity k alone can route its supply, and if not why.

    `stop`, a one-byte array, ends the max flow when set non-zero (parallel.Cancelled is raised).
    `network` is max_flow_network(problem), made here when not given."""
    from .. import _native

    supply = problem.supplies[:, k]
    total_supply = int(supply[supply > 0].sum())
    total_demand = int(-supply[supply < 0].sum())
    if total_supply != total_demand:
        return CommodityVerdict(k + 1, total_supply, total_demand, 0, False,
                                f"its supply ({total_supply}) and its demand ({total_demand}) differ")
    if total_supply == 0:
        return CommodityVerdict(k + 1, 0, 0, 0, True)
    # The source side of the least minimum cut: the nodes the residual network of a maximum flow
    # reaches from the supplies (the same for every maximum flow). No arc needs more than the
    # commodity's whole supply; the cap keeps every sum within int64.
    source_side = np.zeros(problem.num_nodes, dtype=np.uint8)
    network = network if network is not None else max_flow_network(problem)
    status, routed = _native.max_flow_cut(network, problem.capacities[:, k], problem.up, supply, total_supply,
                                          source_side, stop)
    if status == "stopped" or routed is None:
        raise parallel.Cancelled
    if routed == total_supply:
        return CommodityVerdict(k + 1, total_supply, total_demand, routed, True)
    bottleneck = _bottleneck(problem, k, source_side.view(bool))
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
