"""Supply splits, the balancing pass and the heterogeneity measure."""

import json
import math
import random
from pathlib import Path

import pytest

import quendix

VECTORS = Path(__file__).resolve().parent / "vectors"


def check_partition(partition, data, k, keeps_zero_nodes):
    expected_nodes = sorted(n for n, s in data.items() if keeps_zero_nodes or s != 0)
    assert list(partition) == expected_nodes
    for node, vector in partition.items():
        s = data[node]
        assert len(vector) == k
        assert sum(vector) == s
        assert all((x >= 0 if s > 0 else x <= 0) for x in vector)


def totals(partition, k):
    return [sum(v[i] for v in partition.values()) for i in range(k)]


@pytest.mark.parametrize("data, k, expected", [
    ({}, 0, {}),
    ({}, 5, {}),
    ({1: -7}, 3, {1: [-3, -2, -2]}),
    ({1: 7, 2: -3, 3: 5}, 3, {1: [3, 2, 2], 2: [-1, -1, -1], 3: [1, 2, 2]}),
    ({1: 5, 2: -5}, 2, {1: [2, 3], 2: [-2, -3]}),
    ({3: 4, 1: 0, 2: -9}, 1, {1: [0], 2: [-9], 3: [4]}),
    ({1: 0}, 3, {1: [0, 0, 0]}),
])
def test_uniform_split_examples(data, k, expected):
    result = quendix.split_supplies_uniform(data, k)
    assert result == expected
    assert list(result) == sorted(expected)


def test_uniform_split_with_k_zero_fails(internal_error):
    with pytest.raises(internal_error) as info:
        quendix.split_supplies_uniform({1: 0}, 0)
    assert info.value.args == ("attempt to divide by zero",)


def test_uniform_balancing_stops_when_no_deficit_remains():
    data = {1: 5, 2: 4, 3: -2}
    result = quendix.split_supplies_uniform(data, 3)
    check_partition(result, data, 3, keeps_zero_nodes=True)
    assert min(totals(result, 3)) >= 0


def random_supplies(rng, nodes, balanced=True):
    data = {rng.randint(-10**6, 10**6): rng.randint(-500, 500) for _ in range(nodes)}
    if balanced:
        node = next(iter(data))
        data[node] -= sum(data.values())
    return data


@pytest.mark.parametrize("split", ["uniform", "spread", "beta_binomial"])
@pytest.mark.parametrize("case", range(4))
def test_split_invariants_and_balance(split, case):
    rng = random.Random(case)
    data = random_supplies(rng, 40)
    data[rng.randint(2 * 10**6, 3 * 10**6)] = 0
    k = [1, 2, 5, 13][case]
    if split == "uniform":
        result = quendix.split_supplies_uniform(data, k)
    elif split == "spread":
        result = quendix.split_supplies_spread(data, k, case)
    else:
        result = quendix.split_supplies_beta_binomial(data, k, [0.1, 1.0, 3.0, 50.0][case], case)
    check_partition(result, data, k, keeps_zero_nodes=split == "uniform")
    assert totals(result, k) == [0] * k


def test_random_splits_are_deterministic_per_seed():
    data = random_supplies(random.Random(9), 30)
    assert quendix.split_supplies_spread(data, 4, 11) == quendix.split_supplies_spread(data, 4, 11)
    assert quendix.split_supplies_spread(data, 4, 11) != quendix.split_supplies_spread(data, 4, 12)
    assert (quendix.split_supplies_beta_binomial(data, 4)
            == quendix.split_supplies_beta_binomial(data, 4, 3.0, 42))


def test_spread_edge_cases(internal_error):
    assert quendix.split_supplies_spread({1: 0, 2: 0}, 3, 1) == {}
    assert quendix.split_supplies_spread({1: 0}, 0, 1) == {}
    assert quendix.split_supplies_spread({1: 5, 2: -5}, 1, 1) == {1: [5], 2: [-5]}
    assert quendix.split_supplies_spread({1: -2**63}, 1, 1) == {1: [-2**63]}
    with pytest.raises(internal_error, match="^capacity overflow$"):
        quendix.split_supplies_spread({1: 1}, 0, 1)
    with pytest.raises(internal_error, match="^cannot sample empty range$"):
        quendix.split_supplies_spread({1: -2**63}, 2, 1)


def test_beta_binomial_edge_cases(internal_error):
    assert quendix.split_supplies_beta_binomial({1: 0}, 0) == {}
    assert quendix.split_supplies_beta_binomial({1: 6, 2: -6}, 1, -1.0) == {1: [6], 2: [-6]}
    for bad in [0.0, -1.0, math.nan]:
        with pytest.raises(internal_error) as info:
            quendix.split_supplies_beta_binomial({1: 5}, 2, bad)
        assert info.value.args[0].endswith("AlphaTooSmall")
    with pytest.raises(internal_error) as info:
        quendix.split_supplies_beta_binomial({1: 5}, 0)
    assert info.value.args == ("index out of bounds: the len is 0 but the index is 0",)


def load_vectors(name):
    return json.loads((VECTORS / name).read_text())


def test_beta_binomial_single_node_matches_reference_draws():
    cases = load_vectors("betabinomial.json")["cases"]
    assert cases
    for case in cases:
        c = _double_from_bits(case["c"]["bits"])
        result = quendix.split_supplies_beta_binomial({1: case["m"]}, case["K"], c, case["seed"])
        assert result == {1: case["vector"]}, case


def _double_from_bits(bits):
    import struct

    return struct.unpack(">d", bytes.fromhex(bits))[0]


def test_spread_single_node_matches_sorted_reference_cut_points():
    cases = [c for c in load_vectors("intincl.json")["cases"] if c["lo"] == 0 and c["hi"] > 0]
    assert cases
    for case in cases:
        values = case["values"]
        for k in (2, min(len(values) + 1, 8)):
            cuts = sorted(values[:k - 1])
            expected = [cuts[0]] + [b - a for a, b in zip(cuts, cuts[1:])] + [case["hi"] - cuts[-1]]
            assert quendix.split_supplies_spread({1: case["hi"]}, k, case["seed"]) == {1: expected}


@pytest.mark.parametrize("partition, original, expected", [
    ({1: [4, 0], 2: [-1, -3]}, {1: 4, 2: -4}, 0.75),
    ({1: [2, 2, 2], 2: [-3, -3, -3]}, {1: 6, 2: -9}, 0.0),
    ({1: [6, 0, 0], 2: [0, -9, 0]}, {1: 6, 2: -9}, 1.0),
    ({1: [5]}, {1: 3}, 0.0),
    ({}, {1: 3}, 0.0),
    ({1: [1, 2]}, {}, 0.0),
    ({1: [], 2: []}, {1: 1, 2: 1}, 0.0),
    ({1: [5, 0]}, {1: 0}, 0.0),
    ({1: [4, 0], 3: [1, 1]}, {1: 4, 2: 7, 3: 2}, 0.5),
    ({1: [3, 0, 0], 2: [2, 0]}, {1: 3, 2: 2}, (1.0 + (abs(1 - 1 / 3) + 1 / 3) * 0.75) / 2),
])
def test_heterogeneity(partition, original, expected):
    assert quendix.compute_commodity_demand_heterogeneity(partition, original) == pytest.approx(expected)


def test_heterogeneity_uses_exact_float_operations():
    partition = {1: [1, 2, 4], 2: [-3, -3, -1]}
    original = {1: 7, 2: -7}
    u, f = 1.0 / 3, 3 / (2.0 * 2)
    total = 0.0
    for node in (1, 2):
        d = 0.0
        for x in partition[node]:
            d = d + abs(float(abs(x)) / 7.0 - u)
        total = total + d * f
    assert quendix.compute_commodity_demand_heterogeneity(partition, original) == total / 2
