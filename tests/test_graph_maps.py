"""Adjacency and incidence mappings."""

import pytest

import quendix


@pytest.mark.parametrize("nodes, edges, incoming, outgoing", [
    ([], [], {}, {}),
    ([3, 1, 2], [], {1: [], 2: [], 3: []}, {1: [], 2: [], 3: []}),
    ([1, 2, 3], [(1, 2), (1, 3), (2, 3), (1, 2)],
     {1: [], 2: [1, 1], 3: [1, 2]}, {1: [2, 3, 2], 2: [3], 3: []}),
    ([], [(1, 2)], {2: [1]}, {1: [2]}),
    ([5, 5], [(5, 5)], {5: [5]}, {5: [5]}),
    ([0], [(-3, 0), (2, -3)], {-3: [2], 0: [-3]}, {-3: [0], 0: [], 2: [-3]}),
    ([2**63 - 1, -2**63], [(-2**63, 2**63 - 1)], {-2**63: [], 2**63 - 1: [-2**63]},
     {-2**63: [2**63 - 1], 2**63 - 1: []}),
])
def test_adjacency_mapping(nodes, edges, incoming, outgoing):
    result = quendix.get_adjacency_mapping(nodes, edges)
    assert result == (incoming, outgoing)
    assert [list(d) for d in result] == [sorted(incoming), sorted(outgoing)]


def test_incidence_mapping_keeps_triples_and_arc_order():
    edges = [(1, 2, 0), (1, 3, 0), (2, 3, 0), (1, 2, 1)]
    incoming, outgoing = quendix.get_incidence_mapping([1, 2, 3], edges)
    assert incoming == {1: [], 2: [(1, 2, 0), (1, 2, 1)], 3: [(1, 3, 0), (2, 3, 0)]}
    assert outgoing == {1: [(1, 2, 0), (1, 3, 0), (1, 2, 1)], 2: [(2, 3, 0)], 3: []}
    # The index is carried, never checked.
    assert quendix.get_incidence_mapping([], [(4, 4, -9)]) == ({4: [(4, 4, -9)]}, {4: [(4, 4, -9)]})


def test_mappings_of_a_loaded_instance(write_file):
    path = write_file("p min 3 4\na 1 2 0 4 2\na 2 3 0 4 1\na 1 2 0 6 3\na 1 3 0 9 7\n")
    instance = quendix.load_min_instance(path)
    incoming, outgoing = quendix.get_adjacency_mapping(instance.nodes, instance.topology())
    assert sum(map(len, incoming.values())) == sum(map(len, outgoing.values())) == 4
    assert outgoing[1] == [2, 2, 3]
    incoming, outgoing = quendix.get_incidence_mapping(instance.nodes, instance.arcs)
    assert outgoing[1] == [(1, 2, 0), (1, 2, 1), (1, 3, 0)]
    assert incoming[3] == [(2, 3, 0), (1, 3, 0)]


def test_tuple_subclasses_and_generic_sequences_are_accepted():
    class Arc(tuple):
        pass

    assert quendix.get_adjacency_mapping((1,), range(0)) == ({1: []}, {1: []})
    assert quendix.get_adjacency_mapping([], [Arc((1, 2))]) == ({2: [1]}, {1: [2]})
