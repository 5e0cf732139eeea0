"""Multi-commodity data generation."""

import json
import math
import struct
from pathlib import Path

import pytest

import quendix

VECTORS = Path(__file__).resolve().parent / "vectors"


def network(write_file, arcs, supplies=None):
    lines = [f"p min 9 {len(arcs)}"]
    lines += [f"n {n} {s}" for n, s in (supplies or {}).items()]
    lines += [f"a {t} {h} 0 {up} {cost}" for t, h, up, cost in arcs]
    return quendix.load_min_instance(write_file("\n".join(lines) + "\n"))


def chain(n, up=10, cost=5):
    return [(i + 1, i + 2, up, cost) for i in range(n)]


def test_defaults_copy_capacities_and_costs(write_file):
    arcs = [(1, 2, 10, 3), (1, 2, 7, -4), (2, 3, 0, 0)]
    instance = network(write_file, arcs, {1: 5, 3: -5})
    data = quendix.generate_multi_commodity_data(instance, 3, 1)
    assert data.capacities_by_arc == {0: [10] * 3, 1: [7] * 3, 2: [0] * 3}
    assert data.weights_by_arc == {0: [3] * 3, 1: [-4] * 3, 2: [0] * 3}
    assert data.weight == [[3, -4, 0]] * 3
    assert data.capacities == [10] * 3 + [7] * 3 + [0] * 3
    assert data.commodity_edges == [(k, t, h, i) for (t, h, i) in instance.arcs for k in range(3)]
    assert data.commodity_capacities == {(1, 2, 0): [10] * 3, (1, 2, 1): [7] * 3, (2, 3, 0): [0] * 3}
    assert data.commodity_weights == {(1, 2, 0): [3] * 3, (1, 2, 1): [-4] * 3, (2, 3, 0): [0] * 3}
    assert data.arc_indices == instance.arc_indices and data.parallel is True
    assert (data.method, data.num_commodities, data.seed, data.cap_zero_param) == (1, 3, 42, 0.0)
    assert data.supply_partition == quendix.split_supplies_uniform(instance.supplies, 3)
    other = quendix.generate_multi_commodity_data(instance, 3, 1, seed=7)
    assert other.seed == 7 and other.capacities_by_arc == data.capacities_by_arc


@pytest.mark.parametrize("method", [0, 1, 2])
def test_partition_is_the_split_called_directly(write_file, method):
    instance = network(write_file, chain(4), {1: 17, 2: -4, 3: 0, 5: -13})
    data = quendix.generate_multi_commodity_data(instance, 4, method, concentration_param=0.7, seed=99)
    expected = [quendix.split_supplies_spread(instance.supplies, 4, 99),
                quendix.split_supplies_uniform(instance.supplies, 4),
                quendix.split_supplies_beta_binomial(instance.supplies, 4, 0.7, 99)][method]
    assert data.supply_partition == expected


def test_no_draw_cases(write_file):
    arcs = [(1, 2, 10, -10), (2, 3, 0, 0), (3, 4, -5, 7)]
    instance = network(write_file, arcs)
    data = quendix.generate_multi_commodity_data(instance, 2, 1, randomize_caps=True, cap_a=1.0, cap_b=1.0,
                                                 randomize_costs=True)
    # cost -10: band [-8, -12] is empty, so ceil(-8) raised to at least 1.
    assert data.weights_by_arc[0] == [1, 1]
    assert data.weights_by_arc[1] == [0, 0]
    assert data.capacities_by_arc == {0: [10, 10], 1: [1, 1], 2: [1, 1]}


def test_randomized_values_stay_in_their_bands_and_depend_on_the_seed(write_file):
    instance = network(write_file, chain(50, up=10, cost=100))
    data = quendix.generate_multi_commodity_data(instance, 3, 1, randomize_caps=True, randomize_costs=True)
    caps = [c for row in data.capacities_by_arc.values() for c in row]
    costs = [c for row in data.weights_by_arc.values() for c in row]
    assert set(caps) <= {8, 9, 10} and len(set(caps)) > 1
    assert all(80 <= c <= 120 for c in costs) and len(set(costs)) > 5
    assert data.capacities == [10] * 150
    again = quendix.generate_multi_commodity_data(instance, 3, 1, randomize_caps=True, randomize_costs=True)
    assert again.weights_by_arc == data.weights_by_arc
    other = quendix.generate_multi_commodity_data(instance, 3, 1, randomize_caps=True, randomize_costs=True,
                                                  seed=43)
    assert other.weights_by_arc != data.weights_by_arc


def _double(bits):
    return struct.unpack(">d", bytes.fromhex(bits))[0]


def test_range_draws_match_reference_vectors(write_file):
    """One arc, one randomized group: each commodity takes one draw, in order."""
    checked = 0
    for case in json.loads((VECTORS / "floatrange.json").read_text())["cases"]:
        lo, hi = _double(case["lo"]["bits"]), _double(case["hi"]["bits"])
        # A cost of 1 with multipliers lo and hi draws between lo and hi.
        if not (hi > lo and math.isfinite(hi - lo) and lo >= 0 and hi < 2**62):
            continue
        draws = [_double(b) for b in case["bits"]][:8]
        instance = network(write_file, [(1, 2, 0, 1)])
        data = quendix.generate_multi_commodity_data(instance, len(draws), 1, randomize_costs=True, cost_a=lo,
                                                     cost_b=hi, seed=case["seed"])
        assert data.weights_by_arc[0] == [max(math.ceil(v), 1) for v in draws]
        checked += 1
    assert checked


@pytest.mark.parametrize("arc_count, k, f, closed", [
    (10, 2, 0.25, {0: [0, 5], 1: [1, 6]}),
    (10, 1, 0.6, {0: []}),
    (1, 2, 0.5, {0: [], 1: [0]}),
    (2, 3, 0.5, {0: [0], 1: [1], 2: [0]}),
    (10, 2, 0.0, {0: [], 1: []}),
    (10, 2, 1.0, {0: [], 1: []}),
    (10, 2, math.nan, {0: [], 1: []}),
])
def test_capacity_zeroing_patterns(write_file, arc_count, k, f, closed):
    instance = network(write_file, chain(arc_count, up=10))
    data = quendix.generate_multi_commodity_data(instance, k, 1, cap_zero=True, cap_zero_param=f)
    observed = {c: [p for p, row in data.capacities_by_arc.items() if row[c] == 0] for c in range(k)}
    assert observed == closed
    assert list(data.commodity_capacities.values()) == list(data.capacities_by_arc.values())
    assert data.capacities == [10] * (arc_count * k)
    assert data.cap_zero is True and (data.cap_zero_param == f or math.isnan(f))


def test_reopened_entries_hold_the_input_capacity(write_file):
    instance = network(write_file, [(1, 2, 1000, 1)])
    data = quendix.generate_multi_commodity_data(instance, 2, 1, randomize_caps=True, cap_a=0.1, cap_b=0.2,
                                                 cap_zero=True, cap_zero_param=0.5)
    assert data.capacities_by_arc[0] == [1000, 0]


def test_zeroing_without_arcs_or_commodities_changes_nothing(write_file):
    empty = network(write_file, [])
    data = quendix.generate_multi_commodity_data(empty, 2, 1, cap_zero=True, cap_zero_param=0.5)
    assert data.capacities_by_arc == {} and data.weight == [[], []] and data.commodity_edges == []
    instance = network(write_file, chain(3))
    data = quendix.generate_multi_commodity_data(instance, 0, 1, cap_zero=True, cap_zero_param=0.5)
    assert data.capacities_by_arc == {0: [], 1: [], 2: []} and data.weight == []


@pytest.mark.parametrize("method, message", [(3, "Unknown partitioning method: 3"),
                                             (-1, "Unknown partitioning method: -1")])
def test_unknown_method(write_file, internal_error, method, message):
    with pytest.raises(internal_error) as info:
        quendix.generate_multi_commodity_data(network(write_file, chain(1)), 2, method)
    assert info.value.args == (message,)


def test_infinite_band_fails_only_when_a_draw_is_due(write_file, internal_error):
    instance = network(write_file, chain(2))
    with pytest.raises(internal_error) as info:
        quendix.generate_multi_commodity_data(instance, 2, 1, randomize_caps=True, cap_b=math.inf)
    assert info.value.args[0].endswith(": NonFinite")
    data = quendix.generate_multi_commodity_data(instance, 2, 1, randomize_caps=True, cap_a=math.inf, cap_b=1.0)
    assert data.capacities_by_arc[0] == [2**63 - 1] * 2
    data = quendix.generate_multi_commodity_data(instance, 2, 1, randomize_costs=True, cost_a=math.nan)
    assert data.weights_by_arc[0] == [1, 1]


def test_split_failures_propagate(write_file, internal_error):
    instance = network(write_file, chain(1), {1: 3, 2: -3})
    with pytest.raises(internal_error, match="^attempt to divide by zero$"):
        quendix.generate_multi_commodity_data(instance, 0, 1)
    with pytest.raises(internal_error, match="^capacity overflow$"):
        quendix.generate_multi_commodity_data(instance, 0, 0)


@pytest.mark.parametrize("method", [0, 1, 2])
def test_huge_k_is_refused_with_the_sizes(write_file, method):
    # 40 nodes, all with a supply, and 160 arcs: K x (160 x 16 + 40 x 8)
    # bytes and 24 per arc, refused before any of it is asked for.
    lines = ["p min 40 160"] + [f"n {n} {4 if n % 2 else -4}" for n in range(1, 41)]
    lines += [f"a {1 + p % 40} {1 + (p + 1) % 40} 0 5 2" for p in range(160)]
    instance = quendix.load_min_instance(write_file("\n".join(lines) + "\n"))
    with pytest.raises(MemoryError) as info:
        quendix.generate_multi_commodity_data(instance, 10**8, method)
    message = str(info.value)
    assert message.startswith("K = 100000000 commodities over 160 arcs and a partition of 40 nodes need 268.2 GiB; "
                              "this machine has "), message
    assert message.endswith(" GiB") and "\n" not in message
    assert quendix.generate_multi_commodity_data(instance, 3, method).num_commodities == 3


def test_views_are_fresh_and_ordered(write_file):
    instance = network(write_file, [(3, 1, 5, 1), (1, 2, 5, 1), (1, 2, 6, 2)])
    data = quendix.generate_multi_commodity_data(instance, 2, 1)
    assert list(data.commodity_weights) == [(1, 2, 0), (1, 2, 1), (3, 1, 0)]
    first = data.weights_by_arc
    first[0].append(99)
    assert data.weights_by_arc != first
    with pytest.raises(AttributeError):
        data.seed = 1
