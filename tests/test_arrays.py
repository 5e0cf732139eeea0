"""The records as numpy arrays: equal to the list properties, read-only, and alive on their own."""

import gc

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quendix
from quendix_tools import _native
from quendix_tools.arrays import commodity_arrays, network_arrays
from quendix_tools.flow.lp_model import table_lp_size
from quendix_tools.stats import capacity_figures, closed_arcs_per_commodity, parallel_arcs

# (name, arcs as (tail, head, low, up, cost), node lines)
NETWORKS = {
    "parallel arcs": ([(1, 2, 0, 10, 3), (1, 2, 0, 7, -4), (2, 3, 1, 0, 0), (3, 1, 0, 5, 2)], {1: 5, 3: -5}),
    "nodes without supply": ([(4, 9, 0, 3, 1), (9, 4, 0, 8, 2)], {}),
    "no arcs": ([], {7: 3, 2: -3}),
}

# (name, K, method, generator keywords)
SETTINGS = [
    ("copied groups", 3, 1, {}),
    ("K = 1", 1, 2, {"randomize_caps": True, "randomize_costs": True}),
    ("zeroing", 4, 0, {"cap_zero": True, "cap_zero_param": 0.5}),
    ("randomized costs", 2, 2, {"randomize_costs": True}),
]


def network(write_file, arcs, supplies):
    lines = ["p min 9 %d" % len(arcs)] + [f"n {n} {s}" for n, s in supplies.items()]
    lines += [f"a {t} {h} {lo} {up} {c}" for t, h, lo, up, c in arcs]
    return quendix.load_min_instance(write_file("\n".join(lines) + "\n"))


def assert_network_equal(instance):
    a = network_arrays(instance)
    assert (a.num_nodes, a.num_arcs) == (instance.num_nodes, instance.num_arcs)
    assert a.nodes.tolist() == instance.nodes
    assert dict(zip(a.supply_nodes.tolist(), a.supplies.tolist())) == instance.supplies
    assert a.supply_nodes.tolist() == list(instance.supplies)
    edges = instance.edges
    for name in ("tail", "head", "low", "up", "cost", "index"):
        column = getattr(a, name)
        assert column.dtype == np.int64 and column.tolist() == [getattr(e, name) for e in edges], name


def assert_commodity_equal(record, k, parsed, instance=None):
    a = commodity_arrays(record)
    partition = record.commodity_supply_demand_data if parsed else record.supply_partition
    assert a.num_commodities == k
    assert a.partition.shape == (len(partition), k)
    assert dict(zip(a.partition_nodes.tolist(), a.partition.tolist())) == partition
    arcs = record.edges if parsed else instance.arcs
    assert list(zip(a.tail.tolist(), a.head.tolist(), a.index.tolist())) == arcs
    if parsed:
        assert [record.commodity_capacities[t] for t in arcs] == a.capacities.tolist()
        assert [record.commodity_weights[t] for t in arcs] == a.costs.tolist()
    else:
        assert list(record.capacities_by_arc.values()) == a.capacities.tolist()
        assert list(record.weights_by_arc.values()) == a.costs.tolist()
    assert a.capacities.shape == a.costs.shape == (len(arcs), k)
    if parsed:
        assert a.up.tolist() == record.capacities
        assert a.totals.tolist() == [record.supplies[n] for n in a.partition_nodes.tolist()]
        assert a.nodes.tolist() == record.nodes
        assert (a.declared_nodes, a.declared_arcs) == (record.num_nodes, record.num_arcs)
    else:
        assert a.up.tolist() == record.capacities[::k] if k else True
        assert a.totals.tolist() == [sum(v) for v in a.partition.tolist()]
    assert (a.method, a.randomized_capacities, a.randomized_costs, a.cap_zero, a.zero_fraction, a.seed) == (
        record.method, record.randomized_capacities, record.randomized_weights, record.cap_zero,
        record.cap_zero_param, record.seed)
    return a


@pytest.mark.parametrize("arcs, supplies", NETWORKS.values(), ids=NETWORKS.keys())
@pytest.mark.parametrize("k, method, options", [s[1:] for s in SETTINGS], ids=[s[0] for s in SETTINGS])
def test_arrays_equal_the_list_properties(write_file, tmp_path, arcs, supplies, k, method, options):
    instance = network(write_file, arcs, supplies)
    assert_network_equal(instance)
    data = quendix.generate_multi_commodity_data(instance, k, method, seed=5, **options)
    generated = assert_commodity_equal(data, k, parsed=False, instance=instance)
    path = str(tmp_path / "back.mcf")
    quendix.save_multi_commodity_instance(path, instance, data)
    parsed = quendix.load_multi_commodity_instance(path)
    read_back = assert_commodity_equal(parsed, k, parsed=True)
    assert np.array_equal(generated.capacities, read_back.capacities)
    assert np.array_equal(generated.costs, read_back.costs)
    assert _native.heterogeneity(data, instance) == quendix.compute_commodity_demand_heterogeneity(
        data.supply_partition, instance.supplies)
    assert _native.heterogeneity(parsed) == quendix.compute_commodity_demand_heterogeneity(
        parsed.commodity_supply_demand_data, parsed.supplies)


def test_arrays_are_read_only_views_that_outlive_their_record(write_file):
    instance = network(write_file, *NETWORKS["parallel arcs"])
    data = quendix.generate_multi_commodity_data(instance, 3, 2, randomize_caps=True, seed=1)
    net, com = network_arrays(instance), commodity_arrays(data)
    expected_up, expected_caps = net.up.tolist(), com.capacities.tolist()
    del instance, data
    gc.collect()
    assert net.up.tolist() == expected_up and com.capacities.tolist() == expected_caps
    for array in (net.tail, net.up, com.partition, com.capacities, com.costs, com.totals):
        assert not array.flags.writeable
        with pytest.raises(ValueError, match="read-only"):
            array[...] = 0
    # Views share the record's memory: reading them twice gives the same buffer.
    assert np.shares_memory(network_arrays(net_owner := quendix.load_min_instance(
        write_file("a 1 2 0 5 1\n"))).up, network_arrays(net_owner).up)


def test_files_with_lines_under_another_k_are_refused(write_file):
    k_lowered = write_file("p min 2 1 2 1 1 1 0 0 0\na 1 2 0 5 6 7 8 9\np min 2 1 1 1 1 1 0 0 0\nn 1 4 4\n")
    with pytest.raises(ValueError, match="not all K long"):
        commodity_arrays(quendix.load_multi_commodity_instance(k_lowered))
    short_node = write_file("p min 2 1 2 0 0 1 0 0 0\nn 1 4 4\na 1 2 0 5 6 7\n")
    with pytest.raises(ValueError, match="node 1 has 1 per-commodity values, not K = 2"):
        commodity_arrays(quendix.load_multi_commodity_instance(short_node))


def test_wrong_records_are_refused(write_file):
    instance = network(write_file, *NETWORKS["parallel arcs"])
    with pytest.raises(TypeError, match="NetworkInstance"):
        network_arrays(quendix.generate_multi_commodity_data(instance, 2, 1))
    with pytest.raises(TypeError, match="MultiCommodityData"):
        commodity_arrays(instance)


@settings(max_examples=40, deadline=None)
@given(arcs=st.lists(st.tuples(st.integers(1, 5), st.integers(1, 5), st.integers(0, 9), st.integers(-9, 9)),
                     max_size=12),
       supplies=st.dictionaries(st.integers(1, 5), st.integers(-20, 20), max_size=5),
       k=st.integers(1, 4), method=st.integers(0, 2), caps=st.booleans(), costs=st.booleans(),
       zero=st.sampled_from([None, 0.3, 0.5]), seed=st.integers(0, 2**64 - 1))
def test_arrays_equal_lists_on_random_instances(tmp_path_factory, arcs, supplies, k, method, caps, costs, zero, seed):
    folder = tmp_path_factory.mktemp("random")
    text = "p min 5 %d\n" % len(arcs) + "".join(f"n {n} {s}\n" for n, s in supplies.items())
    text += "".join(f"a {t} {h} 0 {up} {c}\n" for t, h, up, c in arcs)
    (folder / "n.min").write_text(text)
    instance = quendix.load_min_instance(str(folder / "n.min"))
    assert_network_equal(instance)
    data = quendix.generate_multi_commodity_data(instance, k, method, randomize_caps=caps, randomize_costs=costs,
                                                  cap_zero=zero is not None, cap_zero_param=zero or 0.0, seed=seed)
    assert_commodity_equal(data, k, parsed=False, instance=instance)
    quendix.save_multi_commodity_instance(str(folder / "d.mcf"), instance, data)
    assert_commodity_equal(quendix.load_multi_commodity_instance(str(folder / "d.mcf")), k, parsed=True)


def test_count_at_most_zero_on_threads_matches_numpy():
    # Millions of values: the rows are split between threads, whose counts are added up.
    table = np.random.default_rng(5).integers(-3, 4, size=(400_003, 7), dtype=np.int64)
    views = {"whole": table, "every other row": table[::2], "columns reversed": table[:, ::-1],
             "one column broadcast": np.broadcast_to(table[:, 2:3], (400_003, 5)), "no columns": table[:, :0]}
    for name, view in views.items():
        assert _native.count_at_most_zero(view) == np.count_nonzero(view <= 0, axis=0).tolist(), name


def test_capacity_counts_on_threads_match_numpy():
    # Millions of values, as in the test above; the rows' columns strided as the arrays' views are.
    rng = np.random.default_rng(11)
    rows = 400_003
    table = rng.integers(-3, 4, size=(rows, 7), dtype=np.int64)
    arcs = rng.integers(0, 3, size=(rows, 4), dtype=np.int64)  # up, tail, head, index side by side
    arcs[:, 1:3] = rng.integers(1, 40, size=(rows, 2))
    views = {"whole": (table, slice(None)), "every other row": (table[::2], slice(None, None, 2)),
             "columns reversed": (table[:, ::-1], slice(None)),
             "one column broadcast": (np.broadcast_to(table[:, 2:3], (rows, 5)), slice(None)),
             "no columns": (table[:, :0], slice(None))}
    for name, (view, picked) in views.items():
        up, tail, head, index = (arcs[picked, i] for i in range(4))
        closed, at_most_zero, loops, ones, numbered, negative, first = _native.capacity_counts(
            view, up, tail, head, index)
        expected = np.count_nonzero((view <= 0) | (up <= 0)[:, None], axis=0)
        assert np.frombuffer(closed, dtype=np.int64).tolist() == expected.tolist(), name
        assert at_most_zero == np.count_nonzero(view <= 0), name
        assert loops == np.count_nonzero(view[tail == head] > 0), name
        assert (ones, numbered) == (np.count_nonzero(index == 1), np.count_nonzero(index >= 1)), name
        negative_rows = np.flatnonzero((view < 0).any(axis=1))
        assert (negative, first) == (negative_rows.size, negative_rows[0] if negative_rows.size else view.shape[0]), name
    # Negative values only in the last thread's stretch of rows: the first is found there.
    late = np.ones((rows, 3), dtype=np.int64)
    late[-5, 1] = late[-2, 0] = -1
    assert _native.capacity_counts(late, *(arcs[:, i] for i in range(4)))[5:] == (2, rows - 5)
    with pytest.raises(ValueError, match="tail as a one-dimensional int64 array"):
        _native.capacity_counts(table, arcs[:, 0], arcs[:-1, 1], arcs[:, 2], arcs[:, 3])
    with pytest.raises(TypeError, match="two-dimensional int64"):
        _native.capacity_counts(table.astype(np.int32), arcs[:, 0], arcs[:, 1], arcs[:, 2], arcs[:, 3])


@settings(max_examples=40, deadline=None)
@given(arcs=st.lists(st.tuples(st.integers(1, 5), st.integers(1, 5), st.integers(-2, 9), st.integers(-9, 9)),
                     max_size=12),
       k=st.integers(1, 4), caps=st.booleans(), zero=st.sampled_from([None, 0.3, 0.5]),
       seed=st.integers(0, 2**64 - 1))
def test_capacity_figures_equal_the_separate_counts(tmp_path_factory, arcs, k, caps, zero, seed):
    # Self-loops, parallel arcs and bundles of capacity 0 or less come up on five nodes.
    folder = tmp_path_factory.mktemp("figures")
    text = "p min 5 %d\nn 1 4\nn 5 -4\n" % len(arcs) + "".join(f"a {t} {h} 0 {up} {c}\n" for t, h, up, c in arcs)
    (folder / "n.min").write_text(text)
    instance = quendix.load_min_instance(str(folder / "n.min"))
    data = quendix.generate_multi_commodity_data(instance, k, 2, randomize_caps=caps, cap_zero=zero is not None,
                                                  cap_zero_param=zero or 0.0, seed=seed)
    quendix.save_multi_commodity_instance(str(folder / "d.mcf"), instance, data)
    a = commodity_arrays(quendix.load_multi_commodity_instance(str(folder / "d.mcf")))
    figures = capacity_figures(a)
    closed = (a.capacities <= 0) | (a.up <= 0)[:, None]
    assert figures.closed.tolist() == closed_arcs_per_commodity(a).tolist() == np.count_nonzero(closed, axis=0).tolist()
    assert figures.parallel == parallel_arcs(a.index)
    assert table_lp_size(a, (figures.columns, figures.loop_columns)) == table_lp_size(a)
