"""Groups that do not vary per commodity are kept once per arc, by the
generator and by the reader; every list a record gives, and every file
byte, must be what the records gave when they kept K copies. The digests
below were recorded from that earlier layout."""

import hashlib

import pytest

import quendix

LIST_PROPERTIES = ["capacities_by_arc", "weights_by_arc", "commodity_capacities", "commodity_weights", "weight",
                   "capacities", "commodity_edges"]
PARSED_LIST_PROPERTIES = ["commodity_capacities", "commodity_weights", "commodity_bundle_capacities", "capacities"]


def network_text():
    """12 nodes, 42 arcs with parallel pairs, negative and zero values."""
    lines = ["p min 12 40", "n 1 9", "n 4 -3", "n 7 0", "n 11 -6"]
    for i in range(40):
        tail, head = 1 + (i * 5) % 12, 1 + (i * 7 + 3) % 12
        up = (i * 13) % 29 - (3 if i % 9 == 0 else 0)
        cost = (i * 11) % 23 - 8
        lines.append(f"a {tail} {head} 0 {up} {cost}")
    lines += ["a 1 8 0 5 2", "a 1 8 0 6 3"]
    return "\n".join(lines) + "\n"


# method, K, randomized capacities, randomized costs, zeroing, digest of the
# file bytes and of every list property of both records
CASES = [
    (0, 1, False, False, False, "d15f6f87c9bf5a5e"),
    (0, 1, False, False, True , "361cc2be847166e1"),
    (0, 1, False, True , False, "288c1149aaf462f4"),
    (0, 1, False, True , True , "a8f3edee1521c663"),
    (0, 1, True , False, False, "bbbc58b8f29f3c31"),
    (0, 1, True , False, True , "063e09779e1a5082"),
    (0, 1, True , True , False, "e793eb32c0185731"),
    (0, 1, True , True , True , "4036ac72e0c4f331"),
    (0, 3, False, False, False, "7420ba8be6cfa041"),
    (0, 3, False, False, True , "a7c8a5939c8f9e20"),
    (0, 3, False, True , False, "3ec35585751c8750"),
    (0, 3, False, True , True , "8d38c9fac6d9e8b8"),
    (0, 3, True , False, False, "742d99c22af9aacc"),
    (0, 3, True , False, True , "e40a345758d3f1a0"),
    (0, 3, True , True , False, "7f3e01809db0ec38"),
    (0, 3, True , True , True , "6936d63a7120b07b"),
    (1, 1, False, False, False, "6b2bc0fde7e89a73"),
    (1, 1, False, False, True , "e694cb180d73ae94"),
    (1, 1, False, True , False, "4831dd03fb85d2df"),
    (1, 1, False, True , True , "1fcc0d3cde05c70b"),
    (1, 1, True , False, False, "376d2f23cc6a8a5c"),
    (1, 1, True , False, True , "f206bbe7bd9cbd86"),
    (1, 1, True , True , False, "e5199c58687fadd7"),
    (1, 1, True , True , True , "05469284bdab7a12"),
    (1, 3, False, False, False, "3f6305903957303d"),
    (1, 3, False, False, True , "f89d59d17db30a27"),
    (1, 3, False, True , False, "5ecbef3f347cf5d9"),
    (1, 3, False, True , True , "23ed0a32dc4aeb9a"),
    (1, 3, True , False, False, "5f75ce3f3c150a3e"),
    (1, 3, True , False, True , "e0044da9878917aa"),
    (1, 3, True , True , False, "e8f5d326eb3f454c"),
    (1, 3, True , True , True , "31876596b108ce80"),
    (2, 1, False, False, False, "d8ed27a2cc151edc"),
    (2, 1, False, False, True , "b308470e4615280d"),
    (2, 1, False, True , False, "2c1c24ca83c52606"),
    (2, 1, False, True , True , "1f2f83f9a3fe2cd4"),
    (2, 1, True , False, False, "40a89ed594320e08"),
    (2, 1, True , False, True , "8c204e602c645c5e"),
    (2, 1, True , True , False, "160debce3d935f3d"),
    (2, 1, True , True , True , "c9b1a5ee9fb85802"),
    (2, 3, False, False, False, "04ffdcf27e843bce"),
    (2, 3, False, False, True , "c18f0d35d63040c5"),
    (2, 3, False, True , False, "a26e0a501c1036e2"),
    (2, 3, False, True , True , "be2229612b5e5563"),
    (2, 3, True , False, False, "8ded37dbc6652288"),
    (2, 3, True , False, True , "af80a9b32e003e79"),
    (2, 3, True , True , False, "848919ef619d4d8f"),
    (2, 3, True , True , True , "b6ab9c0e95bb6dd7"),
]


@pytest.fixture(scope="module")
def instance(tmp_path_factory):
    path = tmp_path_factory.mktemp("net") / "net.min"
    path.write_text(network_text())
    return quendix.load_min_instance(str(path))


@pytest.mark.parametrize("method, k, caps, costs, zeroing, digest", CASES)
def test_lists_and_bytes_match_the_layout_with_k_copies(tmp_path, instance, method, k, caps, costs, zeroing,
                                                         digest):
    data = quendix.generate_multi_commodity_data(instance, k, method, randomize_caps=caps, randomize_costs=costs,
                                                 cap_zero=zeroing, cap_zero_param=0.3, seed=5)
    path = str(tmp_path / "out.mcf")
    quendix.save_multi_commodity_instance(path, instance, data)
    with open(path, "rb") as f:
        raw = f.read()
    parsed = quendix.load_multi_commodity_instance(path)
    generated = sorted((name, getattr(data, name)) for name in LIST_PROPERTIES)
    read_back = sorted((name, getattr(parsed, name)) for name in PARSED_LIST_PROPERTIES)
    assert hashlib.sha256(raw + repr(generated).encode() + repr(read_back).encode()).hexdigest()[:16] == digest
    # A group kept once per arc still reads as the arc's value K times.
    for p, (up, cost) in enumerate(zip(instance.capacities, instance.weights)):
        if not caps and not zeroing:
            assert data.capacities_by_arc[p] == [up] * k
        if not costs:
            assert data.weights_by_arc[p] == [cost] * k
