"""Reopening closed arcs so that every commodity can route its supply.

Capacity zeroing closes arcs to commodities at random and may leave a commodity
with no feasible flow. For such a commodity the repair solves a min-cost flow
(OR-Tools) in which its open arcs cost nothing and its closed arcs cost 1 per
unit, each with the capacity it would get back; the closed arcs that carry
flow in that solution are reopened. The rule is deterministic, and by
construction the commodity is then feasible alone. A closed arc gets back the
capacity the generator drew for it before zeroing when that is known, else the
arc's shared capacity `up`. A commodity that stays infeasible with every closed
arc open (its supply and demand differ, or the network itself cannot carry it)
is reported and left as it is.
"""

from __future__ import annotations

import mmap
import os
from dataclasses import dataclass, replace
from typing import BinaryIO, Final

import numpy as np

from ..arrays import IntArray
from .feasibility import FeasibilityReport, check, commodity_capacities
from .problem import FlowProblem

# Unit cost of flow on an arc that has to be reopened; open arcs cost 0.
REOPENING_COST: Final = 1


@dataclass(frozen=True)
class Reopening:
    arcs: IntArray  # arc positions of the reopened (arc, commodity) pairs, ascending by arc then commodity
    commodities: IntArray  # their commodities, 0-based
    capacities: IntArray  # the capacity each gets back
    repaired: list[int]  # commodities (1-based) made feasible
    unrepairable: list[int]  # commodities (1-based) that no reopening makes feasible

    @property
    def count(self) -> int:
        return int(self.arcs.size)


def plan(problem: FlowProblem, drawn: IntArray | None = None,
         report: FeasibilityReport | None = None) -> Reopening:
    """The closed arcs to reopen; `drawn` (M, K) holds the capacities before zeroing, when known."""
    report = report if report is not None else check(problem)
    arcs: list[IntArray] = []
    commodities: list[IntArray] = []
    capacities: list[IntArray] = []
    repaired, unrepairable = [], []
    for verdict in report.infeasible:
        k = verdict.commodity - 1
        found = _reopened_arcs(problem, k, drawn)
        if found is None:
            unrepairable.append(verdict.commodity)
            continue
        arc, capacity = found
        arcs.append(arc)
        commodities.append(np.full(arc.size, k, dtype=np.int64))
        capacities.append(capacity)
        repaired.append(verdict.commodity)
    if not arcs:
        empty = np.zeros(0, dtype=np.int64)
        return Reopening(empty, empty, empty, repaired, unrepairable)
    arc_all, k_all, cap_all = np.concatenate(arcs), np.concatenate(commodities), np.concatenate(capacities)
    order = np.lexsort((k_all, arc_all))
    return Reopening(arc_all[order], k_all[order], cap_all[order], repaired, unrepairable)


def apply(problem: FlowProblem, reopening: Reopening) -> FlowProblem:
    """The problem with the reopened capacities."""
    if reopening.count == 0:
        return problem
    capacities = np.array(problem.capacities, dtype=np.int64)
    capacities[reopening.arcs, reopening.commodities] = reopening.capacities
    return replace(problem, capacities=capacities)


def _reopened_arcs(problem: FlowProblem, k: int, drawn: IntArray | None) -> tuple[IntArray, IntArray] | None:
    from ortools.graph.python import min_cost_flow  # type: ignore[import-untyped]

    supply = problem.supplies[:, k]
    total = int(supply[supply > 0].sum())
    if total != int(-supply[supply < 0].sum()):
        return None
    own = problem.capacities[:, k]
    usable = problem.tail != problem.head
    closed = usable & (own == 0) & (problem.up > 0)
    back = problem.up if drawn is None else np.where(drawn[:, k] > 0, drawn[:, k], problem.up)
    capacity = np.where(closed, np.minimum(back, problem.up), commodity_capacities(problem, k))
    arcs = np.flatnonzero(usable & (capacity > 0))
    solver = min_cost_flow.SimpleMinCostFlow()
    solver.add_arcs_with_capacity_and_unit_cost(
        problem.tail[arcs].astype(np.int32), problem.head[arcs].astype(np.int32),
        np.minimum(capacity[arcs], total), np.where(closed[arcs], REOPENING_COST, 0).astype(np.int64))
    nodes = np.arange(problem.num_nodes, dtype=np.int32)
    solver.set_nodes_supplies(nodes, supply.astype(np.int64))
    if solver.solve() != min_cost_flow.SimpleMinCostFlow.OPTIMAL:
        return None
    flow = solver.flows(np.arange(arcs.size, dtype=np.int32))
    reopened = arcs[closed[arcs] & (flow > 0)]
    return reopened, np.minimum(back[reopened], problem.up[reopened])


def patch_capacities(source: str | os.PathLike[str], target: str | os.PathLike[str], reopening: Reopening) -> None:
    """Copies a multi-commodity file whose capacity groups are expanded, with the reopened capacities.

    The file must be as the module's writer makes it: the arc lines start with "a ", one space
    between fields, the capacity of commodity k in field 5 + k.
    """
    with open(source, "rb") as stream, open(target, "wb") as out:
        if reopening.count == 0 or os.fstat(stream.fileno()).st_size == 0:
            while chunk := stream.read(1 << 24):
                out.write(chunk)
            return
        with mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            _copy_patched(mapped, out, reopening)


def _copy_patched(mapped: mmap.mmap, out: BinaryIO, reopening: Reopening) -> None:
    data = np.frombuffer(mapped, dtype=np.uint8)
    starts = np.concatenate([[0], np.flatnonzero(data == ord("\n")) + 1])
    starts = starts[starts < data.size]
    arc_starts = starts[(data[starts] == ord("a")) & (data[np.minimum(starts + 1, data.size - 1)] == ord(" "))]
    del data
    first_end = mapped.find(b"\n") + 1
    with memoryview(mapped) as view:
        # The record of the repair goes after the first line, where a reader of the file (and
        # verify) finds that it is not its seed's plain output.
        out.write(view[:first_end])
        out.write(record_line(reopening))
        _write_patched(mapped, view, arc_starts, out, reopening, first_end)


def record_line(reopening: Reopening) -> bytes:
    """The comment line that records a repair in the file it changed."""
    repaired = ", ".join(map(str, reopening.repaired)) or "none"
    return (f"c reopen-infeasible: {reopening.count} closed (arc, commodity) pairs reopened; "
            f"commodities made feasible: {repaired}\n").encode("ascii")


def _write_patched(mapped: mmap.mmap, view: memoryview, arc_starts: IntArray, out: BinaryIO,
                   reopening: Reopening, done: int) -> None:
    arcs = reopening.arcs.tolist()
    for i, arc in enumerate(arcs):
        if i and arc == arcs[i - 1]:
            continue  # the line was patched with all its commodities at once
        begin = int(arc_starts[arc])
        end = mapped.find(b"\n", begin)
        end = len(mapped) if end < 0 else end
        fields = mapped[begin:end].split(b" ")
        for j in range(i, len(arcs)):
            if arcs[j] != arc:
                break
            k = int(reopening.commodities[j])
            if fields[5 + k] != b"0":
                raise ValueError(f"arc line {arc + 1} has capacity {fields[5 + k]!r} for commodity {k + 1}, not 0")
            fields[5 + k] = str(int(reopening.capacities[j])).encode()
        out.write(view[done:begin])
        out.write(b" ".join(fields))
        done = end
    out.write(view[done:])
