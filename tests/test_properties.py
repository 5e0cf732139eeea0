"""Property tests: arbitrary bytes given to both readers end only in their
documented exceptions, and random valid instances survive the road
.min -> generate -> save -> load with every field as generated."""

import os

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import quendix

PROPERTY_SETTINGS = settings(max_examples=80, deadline=None,
                             suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def internal_error_type():
    try:
        quendix.split_supplies_uniform({1: 1}, 0)
    except BaseException as exc:  # noqa: BLE001 - capturing the type is the point
        return type(exc)
    raise AssertionError("expected an internal error")


INTERNAL_ERROR = internal_error_type()


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    """A path to overwrite with each example's file."""
    return os.fspath(tmp_path_factory.mktemp("properties") / "example")


def write(path, content):
    with open(path, "wb") as handle:
        handle.write(content)
    return path


# --- Arbitrary bytes -------------------------------------------------------------

# Lines of both formats: a kind letter, then fields that are mostly small
# numbers, sometimes numbers at and past the integer limits, floats, words,
# Unicode white space, a byte-order mark; and now and then bytes that are
# not UTF-8 spliced in.
KINDS = ["p", "p min", "n", "a", "c", "x", "arc", "\ufeffp", "\u00a0a"]
ODD_FIELDS = ["-", "+", "007", "+4", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
              "18446744073709551615", "18446744073709551616", "1.5", ".5", "nan", "-inf", "1e400", "min",
              "\ufeff", "\x0b", "é"]
# One field in ten is odd, and lines mostly have as many fields as their
# kind uses, so that whole files are read often enough.
FIELDS = st.integers(0, 9).flatmap(
    lambda pick: st.sampled_from(ODD_FIELDS) if pick == 0 else st.integers(-2, 4).map(str))
FIELD_COUNTS = st.sampled_from(list(range(14)) + [2, 3, 5, 6, 9, 10] * 4)
SEPARATORS = [" ", " ", "  ", "\t", "\u00a0", "\u3000"]


@st.composite
def format_like_bytes(draw):
    lines = []
    for _ in range(draw(st.integers(0, 20))):
        fields = [draw(st.sampled_from(KINDS))] + [draw(FIELDS) for _ in range(draw(FIELD_COUNTS))]
        lines.append(draw(st.sampled_from(SEPARATORS)).join(fields))
    ending = draw(st.sampled_from(["\n", "\n", "\r\n", "\r"]))
    data = ending.join(lines).encode("utf-8")
    if draw(st.integers(0, 4)) == 0:
        at = draw(st.integers(0, len(data)))
        data = data[:at] + draw(st.binary(max_size=4)) + data[at:]
    return data


ARBITRARY_BYTES = st.one_of(st.binary(max_size=600), format_like_bytes())


@PROPERTY_SETTINGS
@given(data=ARBITRARY_BYTES)
def test_min_reader_on_arbitrary_bytes(scratch, data):
    try:
        instance = quendix.load_min_instance(write(scratch, data))
    except (OSError, INTERNAL_ERROR, MemoryError):
        return
    arcs = instance.arcs
    assert len(instance.edges) == len(instance.capacities) == len(instance.weights) == len(arcs)
    assert sorted(p for positions in instance.arc_indices.values() for p in positions) == list(range(len(arcs)))
    assert set(instance.supplies) <= set(instance.nodes)


@PROPERTY_SETTINGS
@given(data=ARBITRARY_BYTES)
def test_multi_commodity_reader_on_arbitrary_bytes(scratch, data):
    try:
        parsed = quendix.load_multi_commodity_instance(write(scratch, data))
    except (RuntimeError, INTERNAL_ERROR, MemoryError):
        return
    k, arcs = parsed.num_commodities, parsed.edges
    assert len(parsed.commodity_edges) == len(parsed.commodity_bundle_capacities) == k * len(arcs)
    assert set(parsed.commodity_capacities) == set(parsed.commodity_weights) == set(arcs)
    assert set(parsed.supplies) == set(parsed.commodity_supply_demand_data) <= set(parsed.nodes)


# --- Round trip -------------------------------------------------------------------


# Files of 8 MiB and more are read by several threads, in chunks. The same
# bytes with comment lines between their lines (which change nothing but
# the line numbers) reach that size: both reads must agree, line for line
# now falling into chunks of their own.
PARALLEL_FROM_BYTES = 8 << 20


def spread_over_chunks(data):
    lines = data.split(b"\n")
    gap = b"c " + b"-" * (PARALLEL_FROM_BYTES // (len(lines) - 1)) + b"\n"
    return (b"\n" + gap).join(lines)


def outcome(load, path, view):
    """What a read gives: the record's fields, or the exception's type and
    message (not its notes, which name the line)."""
    try:
        return view(load(path))
    except (OSError, RuntimeError, INTERNAL_ERROR, MemoryError) as exc:
        return type(exc), exc.args


def min_view(instance):
    return (instance.num_nodes, instance.num_arcs, instance.nodes, instance.supplies, instance.arcs,
            instance.capacities, instance.weights)


def multi_commodity_view(parsed):
    return (parsed.num_nodes, parsed.num_arcs, parsed.num_commodities, parsed.randomized_capacities,
            parsed.randomized_weights, parsed.method, parsed.cap_zero, parsed.seed, parsed.nodes,
            parsed.supplies, parsed.commodity_supply_demand_data, parsed.edges, parsed.capacities,
            parsed.commodity_capacities, parsed.commodity_weights)


@settings(PROPERTY_SETTINGS, max_examples=20)
@given(data=format_like_bytes())
@pytest.mark.parametrize("load, view", [(quendix.load_min_instance, min_view),
                                        (quendix.load_multi_commodity_instance, multi_commodity_view)],
                         ids=["min", "multi-commodity"])
def test_one_thread_and_several_agree(scratch, load, view, data):
    assume(data.count(b"\n") >= 1)
    small = outcome(load, write(scratch, data), view)
    large_path = write(scratch + ".large", spread_over_chunks(data))
    assert os.path.getsize(large_path) > PARALLEL_FROM_BYTES
    assert outcome(load, large_path, view) == small


@st.composite
def networks(draw):
    """(file text, nodes, supplies, arcs) of a small valid .min instance;
    few node ids, so that parallel arcs and self-loops are common."""
    ids = draw(st.lists(st.integers(-40, 40), min_size=1, max_size=7, unique=True))
    supplies = {node: draw(st.integers(-60, 60)) for node in draw(st.lists(st.sampled_from(ids), unique=True))}
    arcs = draw(st.lists(st.tuples(st.sampled_from(ids), st.sampled_from(ids), st.integers(-3, 3),
                                   st.integers(-5, 10**6), st.integers(-100, 100)), max_size=12))
    lines = [f"c random instance\np min {len(ids)} {len(arcs)}"]
    lines += [f"n {node} {supply}" for node, supply in supplies.items()]
    lines += ["a " + " ".join(map(str, arc)) for arc in arcs]
    return "\n".join(lines) + "\n", supplies, arcs


MULTIPLIERS = st.sampled_from([0.5, 0.8, 1.0, 1.2, 1.5, 2.0])
OPTIONS = st.fixed_dictionaries({
    "num_commodities": st.integers(1, 4),
    "method": st.integers(0, 2),
    "randomize_caps": st.booleans(),
    "cap_a": MULTIPLIERS,
    "cap_b": MULTIPLIERS,
    "randomize_costs": st.booleans(),
    "cost_a": MULTIPLIERS,
    "cost_b": MULTIPLIERS,
    "concentration_param": st.sampled_from([0.05, 0.5, 3.0, 40.0]),
    "cap_zero": st.booleans(),
    "cap_zero_param": st.sampled_from([0.0, 0.1, 0.25, 0.5, 0.75, 0.99, 1.0]),
    "seed": st.integers(0, 2**64 - 1),
})


def parallel_indices(arcs):
    seen = {}
    triples = []
    for tail, head, *_ in arcs:
        triples.append((tail, head, seen.get((tail, head), 0)))
        seen[(tail, head)] = seen.get((tail, head), 0) + 1
    return triples


@PROPERTY_SETTINGS
@given(network=networks(), options=OPTIONS)
def test_round_trip_keeps_every_field(scratch, network, options):
    text, supplies, arcs = network
    instance = quendix.load_min_instance(write(scratch + ".min", text.encode()))
    triples = parallel_indices(arcs)
    assert instance.arcs == triples
    assert instance.supplies == supplies
    assert instance.capacities == [arc[3] for arc in arcs] and instance.weights == [arc[4] for arc in arcs]

    data = quendix.generate_multi_commodity_data(instance, **options)
    mc_path = scratch + ".mcf"
    quendix.save_multi_commodity_instance(mc_path, instance, data)
    parsed = quendix.load_multi_commodity_instance(mc_path)
    k = options["num_commodities"]

    # Header: the instance's counts and the data's settings; the uniform
    # split without randomization writes seed 0.
    seed_written = 0 if options["method"] == 1 and not (options["randomize_caps"] or options["randomize_costs"]) \
        else options["seed"]
    assert (parsed.num_nodes, parsed.num_arcs, parsed.num_commodities) == (instance.num_nodes, len(arcs), k)
    assert (parsed.randomized_capacities, parsed.randomized_weights, parsed.method, parsed.cap_zero,
            parsed.cap_zero_param, parsed.seed) == (options["randomize_caps"], options["randomize_costs"],
                                                    options["method"], options["cap_zero"],
                                                    options["cap_zero_param"], seed_written)

    # Nodes: the partition as generated, totals that are its sums, and each
    # sum the node's own supply.
    partition = data.supply_partition
    assert parsed.commodity_supply_demand_data == partition
    assert parsed.supplies == {node: sum(values) for node, values in partition.items()}
    assert all(sum(values) == supplies[node] for node, values in partition.items())

    # Arcs: the instance's arcs and capacities, the per-commodity lists as
    # generated (a compressed group holds K equal values anyway).
    assert parsed.edges == instance.arcs == triples
    assert parsed.topology() == instance.topology()
    assert parsed.capacities == instance.capacities
    assert parsed.start_nodes == [t for t, _, _ in triples] and parsed.end_nodes == [h for _, h, _ in triples]
    assert parsed.commodity_capacities == data.commodity_capacities
    assert parsed.commodity_weights == data.commodity_weights
    assert parsed.arc_indices == instance.arc_indices == data.arc_indices
    assert parsed.parallel == instance.parallel
    assert parsed.commodity_edges == [(c, *arc) for c in range(k) for arc in triples]
    by_arc = data.capacities_by_arc
    assert parsed.commodity_bundle_capacities == [by_arc[p][c] for c in range(k) for p in range(len(arcs))]

    # Nodes in order of first appearance: node lines (ascending), then arc ends.
    order = list(partition)
    for tail, head, _ in triples:
        order += [node for node in (tail, head) if node not in order]
    assert parsed.nodes == list(dict.fromkeys(order))


@settings(PROPERTY_SETTINGS, max_examples=20)
@given(network=networks(), options=OPTIONS)
def test_written_files_read_alike_on_several_threads(scratch, network, options):
    min_path = write(scratch + ".min", network[0].encode())
    instance = quendix.load_min_instance(min_path)
    mc_path = scratch + ".mcf"
    quendix.save_multi_commodity_instance(mc_path, instance, quendix.generate_multi_commodity_data(instance, **options))
    for load, view, path in [(quendix.load_min_instance, min_view, min_path),
                             (quendix.load_multi_commodity_instance, multi_commodity_view, mc_path)]:
        with open(path, "rb") as handle:
            large_path = write(scratch + ".large", spread_over_chunks(handle.read()))
        assert outcome(load, large_path, view) == outcome(load, path, view)
