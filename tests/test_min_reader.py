"""Reading DIMACS .min files into NetworkInstance records."""

import os

import pytest

import quendix
from make_min import write_instance

WORKED_EXAMPLE = """c small example
p min 3 4
n 1 5
n 3 -5
a 1 2 0 4 2
a 2 3 0 4 1
a 1 2 0 6 3
a 1 3 0 9 7
"""


def snapshot(instance):
    return {
        "num_nodes": instance.num_nodes,
        "num_arcs": instance.num_arcs,
        "nodes": instance.nodes,
        "supplies": instance.supplies,
        "edges": [(e.tail, e.head, e.low, e.up, e.cost, e.index) for e in instance.edges],
        "arcs": instance.arcs,
        "capacities": instance.capacities,
        "weights": instance.weights,
        "parallel": instance.parallel,
        "num_parallel_arc_pairs": instance.num_parallel_arc_pairs,
        "arc_indices": instance.arc_indices,
    }


def test_worked_example(write_file):
    instance = quendix.load_min_instance(write_file(WORKED_EXAMPLE))
    assert snapshot(instance) == {
        "num_nodes": 3, "num_arcs": 4, "nodes": [1, 3, 2], "supplies": {1: 5, 3: -5},
        "edges": [(1, 2, 0, 4, 2, 0), (2, 3, 0, 4, 1, 0), (1, 2, 0, 6, 3, 1), (1, 3, 0, 9, 7, 0)],
        "arcs": [(1, 2, 0), (2, 3, 0), (1, 2, 1), (1, 3, 0)],
        "capacities": [4, 4, 6, 9], "weights": [2, 1, 3, 7], "parallel": True,
        "num_parallel_arc_pairs": 1, "arc_indices": {(1, 2): [0, 2], (1, 3): [3], (2, 3): [1]},
    }
    assert instance.topology() == [(1, 2), (2, 3), (1, 2), (1, 3)]
    assert list(instance.arc_indices) == [(1, 2), (1, 3), (2, 3)]


def arcs_of(text, write_file):
    instance = quendix.load_min_instance(write_file(text))
    return [(e.tail, e.head, e.low, e.up, e.cost) for e in instance.edges]


@pytest.mark.parametrize("text, arcs", [
    ("", []),
    ("c\ncomment a 1 2 0 1 1\n", []),
    ("   a 1 2 0 5 1\n", [(1, 2, 0, 5, 1)]),
    ("\ta 1 2 0 5 1\r\n", [(1, 2, 0, 5, 1)]),
    ("   \n\t\n", []),
    ("a 1 2 0 5 1 extra words\n", [(1, 2, 0, 5, 1)]),
    ("a +1 2 0 05 -0\n", [(1, 2, 0, 5, 0)]),
    ("A 1 2 0 5 1\nN 1 5\nP min 3 4\nC comment\n", []),
    ("arc 1 2 0 5 1\nx 1 2\n%\n", []),
    ("\ufeffa 1 2 0 5 1\n", []),
    ("a\u00a01\u20032\t0 5 1\u3000\n", [(1, 2, 0, 5, 1)]),
    ("a 1 2 0 5 1", [(1, 2, 0, 5, 1)]),
    ("a 1 2 0 5 1\ra 3 4 0 1 1\r", [(1, 2, 0, 5, 1)]),
    ("c first\ra 1 2 0 5 1\r", []),
    ("a -9223372036854775808 9223372036854775807 0 5 1\n",
     [(-9223372036854775808, 9223372036854775807, 0, 5, 1)]),
    ("a 4 4 -3 -7 -2\n", [(4, 4, -3, -7, -2)]),
])
def test_line_handling(write_file, text, arcs):
    assert arcs_of(text, write_file) == arcs


def test_problem_and_node_lines(write_file):
    instance = quendix.load_min_instance(write_file("a 9 8 0 1 1\np max 3 2\nn 4 3\nn 7 0\np sp -3 5\nn 4 -2\n"))
    assert (instance.num_nodes, instance.num_arcs) == (-3, 5)
    assert instance.supplies == {4: -2, 7: 0}
    assert instance.nodes == [9, 8, 4, 7]
    empty = quendix.load_min_instance(write_file("p min 6 8\n"))
    assert snapshot(empty)["edges"] == [] and (empty.num_nodes, empty.num_arcs) == (6, 8)
    assert empty.parallel is False and empty.arc_indices == {}


def test_parallel_numbering(write_file):
    instance = quendix.load_min_instance(write_file(
        "a 1 2 0 1 1\na 2 1 0 1 1\na 1 2 0 1 1\na 1 2 0 1 1\na 1 3 0 1 1\n"))
    assert [a[2] for a in instance.arcs] == [0, 0, 1, 2, 0]
    assert instance.arc_indices == {(1, 2): [0, 2, 3], (1, 3): [4], (2, 1): [1]}
    assert instance.num_parallel_arc_pairs == 1 and instance.parallel is True
    no_parallel = quendix.load_min_instance(write_file("a 1 2 0 1 1\na 2 1 0 1 1\n"))
    assert no_parallel.parallel is False and no_parallel.num_parallel_arc_pairs == 0


@pytest.mark.parametrize("text, message", [
    ("a 1 2 0 5 1.5\n", "invalid digit found in string"),
    ("a 1 x\n", "invalid digit found in string"),
    ("n + 5\n", "invalid digit found in string"),
    ("n 1 0x10\n", "invalid digit found in string"),
    ("a 1 2 0 5 99999999999999999999\n", "number too large to fit in target type"),
    ("n 1 9223372036854775808\n", "number too large to fit in target type"),
    ("n 1 -9223372036854775809\n", "number too small to fit in target type"),
    ("c caf\xe9\n", "stream did not contain valid UTF-8"),
])
def test_field_errors_raise_oserror(write_file, text, message):
    content = text.encode("latin-1") if "\xe9" in text else text
    with pytest.raises(OSError) as info:
        quendix.load_min_instance(write_file(content))
    assert info.value.args == (message,)


@pytest.mark.parametrize("line, length, index", [
    ("p", 1, 2), ("p min", 2, 2), ("p min 3", 3, 3), ("n", 1, 1), ("n 4", 2, 2),
    ("a", 1, 1), ("a 1", 2, 2), ("a 1 2", 3, 3), ("a 1 2 0", 4, 4), ("a 1 2 0 4", 5, 5),
])
def test_missing_fields_raise_internal_error(write_file, internal_error, line, length, index):
    with pytest.raises(internal_error) as info:
        quendix.load_min_instance(write_file(line + "\n"))
    assert info.value.args == (f"index out of bounds: the len is {length} but the index is {index}",)


def test_negative_arc_count_is_a_capacity_overflow(write_file, internal_error):
    with pytest.raises(internal_error) as info:
        quendix.load_min_instance(write_file("p min 3 -4\n"))
    assert str(info.value) == "capacity overflow"


def test_absurd_arc_count_is_only_a_hint(write_file):
    instance = quendix.load_min_instance(write_file("p min 3 9223372036854775807\na 1 2 0 1 1\n"))
    assert instance.num_arcs == 9223372036854775807 and len(instance.edges) == 1


def test_unreadable_paths_raise_oserror(tmp_path):
    for path in [str(tmp_path / "missing.min"), str(tmp_path), str(tmp_path / "a\0b.min")]:
        with pytest.raises(OSError) as info:
            quendix.load_min_instance(path)
        assert isinstance(info.value.args[0], str) and info.value.args[0]


def test_properties_are_fresh_objects(write_file):
    instance = quendix.load_min_instance(write_file(WORKED_EXAMPLE))
    first, second = instance.edges, instance.edges
    assert first[0] is not second[0] and first[0] != second[0]
    assert (first[0].tail, first[0].index) == (second[0].tail, second[0].index)
    supplies = instance.supplies
    supplies[99] = 1
    assert 99 not in instance.supplies
    with pytest.raises(AttributeError):
        instance.nodes = []
    with pytest.raises(AttributeError):
        del first[0].tail


def test_generated_instance_matches_a_python_reading(tmp_path):
    path = os.fspath(tmp_path / "g.min")
    write_instance(path, nodes=300, arcs=3000, seed=3, parallel_share=0.2)
    instance = quendix.load_min_instance(path)
    edges, supplies, counts = [], {}, {}
    with open(path) as handle:
        for line in handle:
            fields = line.split()
            if fields[0] == "n":
                supplies[int(fields[1])] = int(fields[2])
            elif fields[0] == "a":
                t, h, lo, up, cost = map(int, fields[1:6])
                counts[(t, h)] = counts.get((t, h), -1) + 1
                edges.append((t, h, lo, up, cost, counts[(t, h)]))
    assert snapshot(instance)["edges"] == edges
    assert instance.supplies == dict(sorted(supplies.items()))
    assert instance.num_parallel_arc_pairs == sum(1 for c in counts.values() if c >= 1)
