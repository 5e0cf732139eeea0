"""The native min-cost flow against OR-Tools' min-cost flow, and the independent optimum built on it."""

import threading
from dataclasses import replace
from pathlib import Path

import numpy as np
import pytest
import quendix
from hypothesis import given, settings
from hypothesis import strategies as st
from ortools.graph.python import min_cost_flow as ortools_flow
from quendix_tools import _native
from quendix_tools.flow import coupling
from quendix_tools.flow import problem as flow_problem

INSTANCES = Path(__file__).resolve().parent.parent.parent / "shared" / "instances"


def ortools_min_cost(tail, head, capacity, cost, supply):
    """OR-Tools' optimum of the same problem; None when infeasible or unbalanced. Self-loops,
    which it does not take, are filled when their cost is negative."""
    capacity = np.clip(capacity, 0, None)
    loop = (tail == head) & (capacity > 0)
    loop_cost = int(sum(int(c) * int(u) for c, u in zip(cost[loop], capacity[loop]) if c < 0))
    arcs = np.flatnonzero((capacity > 0) & (tail != head))
    if int(supply.sum()) != 0:
        return None
    if arcs.size == 0:
        return loop_cost if not supply.any() else None
    solver = ortools_flow.SimpleMinCostFlow()
    solver.add_arcs_with_capacity_and_unit_cost(tail[arcs].astype(np.int32), head[arcs].astype(np.int32),
                                                capacity[arcs].astype(np.int64), cost[arcs].astype(np.int64))
    solver.set_nodes_supplies(np.arange(supply.size, dtype=np.int32), supply.astype(np.int64))
    status = solver.solve()
    if status == ortools_flow.SimpleMinCostFlow.OPTIMAL:
        return int(solver.optimal_cost()) + loop_cost
    assert status in (ortools_flow.SimpleMinCostFlow.INFEASIBLE, ortools_flow.SimpleMinCostFlow.UNBALANCED)
    return None


def native_min_cost(tail, head, capacity, cost, supply, bound=None):
    status, value = _native.min_cost_flow(tail, head, capacity, bound, cost, supply, None)
    assert (status == "optimal") == (value is not None)
    return value


def _generated(tmp_path, name, k, seed):
    """The file made multi-commodity with its capacities kept, so that its commodities have optima."""
    instance = quendix.load_min_instance(str(INSTANCES / name))
    data = quendix.generate_multi_commodity_data(instance, k, 0 if k > 1 else 1, randomize_costs=True, seed=seed)
    path = tmp_path / f"{Path(name).stem}-k{k}.mcf"
    quendix.save_multi_commodity_instance(str(path), instance, data)
    return flow_problem.load(path)


@pytest.mark.parametrize("name", ["netgen_8_08a.min", "gridgen_8_08a.min", "netgen_klingman.min"])
@pytest.mark.parametrize("k", [1, 2, 3])
def test_the_shared_instances_agree_with_ortools(tmp_path, name, k):
    problem = _generated(tmp_path, name, k, seed=k)
    independent = coupling.independent_optimum(problem)
    expected = [ortools_min_cost(problem.tail, problem.head, np.minimum(problem.capacities[:, j], problem.up),
                                 problem.costs[:, j], problem.supplies[:, j]) for j in range(k)]
    assert independent.costs == expected
    assert any(cost is not None for cost in expected)  # the comparison covers optima, not only verdicts
    assert independent.objective == (None if None in expected else sum(expected))


@st.composite
def networks(draw):
    nodes = draw(st.integers(1, 8))
    arcs = draw(st.integers(0, 24))
    node = st.integers(0, nodes - 1)
    tail = np.array(draw(st.lists(node, min_size=arcs, max_size=arcs)), dtype=np.int64)
    # Some heads equal their tails: self-loops; repeated pairs are parallel arcs.
    head = np.array(draw(st.lists(node, min_size=arcs, max_size=arcs)), dtype=np.int64)
    capacity = np.array(draw(st.lists(st.integers(-3, 20), min_size=arcs, max_size=arcs)), dtype=np.int64)
    cost = np.array(draw(st.lists(st.integers(-30, 50), min_size=arcs, max_size=arcs)), dtype=np.int64)
    supply = np.array(draw(st.lists(st.integers(-15, 15), min_size=nodes, max_size=nodes)), dtype=np.int64)
    if draw(st.booleans()):
        supply[-1] -= supply.sum()  # balanced more often than not
    return tail, head, capacity, cost, supply


@settings(max_examples=400, deadline=None)
@given(networks())
def test_random_networks_agree_with_ortools(network):
    assert native_min_cost(*network) == ortools_min_cost(*network)


@settings(max_examples=100, deadline=None)
@given(networks(), st.data())
def test_the_bound_caps_each_arc(network, data):
    tail, head, capacity, cost, supply = network
    bound = np.array(data.draw(st.lists(st.integers(-2, 20), min_size=tail.size, max_size=tail.size)),
                     dtype=np.int64)
    assert native_min_cost(tail, head, capacity, cost, supply, bound) == ortools_min_cost(
        tail, head, np.minimum(capacity, bound), cost, supply)


def _columns(arcs, supply):
    columns = np.array(arcs, dtype=np.int64).reshape(-1, 4).T
    return (*columns, np.array(supply, dtype=np.int64))


@pytest.mark.parametrize("arcs, supply, words", [
    ([(0, 2, 1, 1)], [1, -1], "arc 1 has an end outside the 2 nodes"),
    ([(0, 1, 2**63 - 1, 1_000_000_000)], [10**13, -10**13], "optimal cost lies beyond the 64-bit range"),
    ([(0, 1, 1, 2**62)], [1, -1], "costs are too large"),
])
def test_what_cannot_be_held_exactly_is_refused(arcs, supply, words):
    tail, head, capacity, cost, supply = _columns(arcs, supply)
    with pytest.raises(ValueError, match=words):
        _native.min_cost_flow(tail, head, capacity, None, cost, supply, None)


def test_a_refused_commodity_is_named(tmp_path):
    path = tmp_path / "two.mcf"
    path.write_text("c Multicommodity flow generated by quendix\np min 2 1 2 0 0 0 0 0 1\n"
                    "n 1 2 1 1\nn 2 -2 -1 -1\na 1 2 0 9 9 9 1\n")
    problem = flow_problem.load(path)
    huge = replace(problem, costs=np.array([[1, 2**62]], dtype=np.int64))
    with pytest.raises(RuntimeError, match="commodity 2: the costs are too large"):
        coupling.independent_optimum(huge)


def _long_chain(nodes=50_000):
    """A path whose every node sends a unit to its far end: the simplex needs a minute or two on it, its
    tree growing one node a pivot (no node is without supply, so none starts on a shortest path)."""
    tail = np.arange(nodes - 1, dtype=np.int64)
    supply = np.ones(nodes, dtype=np.int64)
    supply[-1] = 1 - nodes
    return tail, tail + 1, np.full(nodes - 1, nodes, dtype=np.int64), (tail % 7) + 1, supply


def test_a_set_stop_flag_stops_the_solve():
    tail, head, capacity, cost, supply = _long_chain()
    assert _native.min_cost_flow(tail, head, capacity, None, cost, supply, np.ones(1, dtype=np.uint8)) == (
        "stopped", None)
    running = np.zeros(1, dtype=np.uint8)
    stopper = threading.Timer(0.05, lambda: running.__setitem__(0, 1))
    stopper.start()
    status, _ = _native.min_cost_flow(tail, head, capacity, None, cost, supply, running)
    stopper.join()
    assert status == "stopped"


def test_a_cancelled_independent_optimum_raises_time_limit_reached(tmp_path):
    problem = _generated(tmp_path, "netgen_klingman.min", 3, seed=7)
    cancelled = threading.Event()
    cancelled.set()
    with pytest.raises(coupling.TimeLimitReached):
        coupling.independent_optimum(problem, cancelled=cancelled)


@pytest.mark.parametrize("workers", [1, 2, 3])
def test_the_threads_agree_with_one(tmp_path, workers):
    problem = _generated(tmp_path, "netgen_klingman.min", 3, seed=8)
    assert coupling.independent_optimum(problem, workers=workers).costs == [
        coupling.commodity_min_cost(problem, k) for k in range(problem.num_commodities)]
