"""A problem line whose counts the file does not back (N = 10^9 or 4 * 10^9, M = 2 * 10^9) must
not size any table: every command that reads an instance gives one line or the right result,
within 2 GB of address space (a regression fails here instead of filling the machine)."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
import quendix
from quendix_tools.flow import problem as flow_problem

QUENDIX = os.path.join(os.path.dirname(sys.executable), "quendix")
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "examples")
ADDRESS_SPACE = 2_000_000_000
DAMAGES = {"nodes 1e9": (0, "1000000000"), "nodes 4e9": (0, "4000000000"), "arcs 2e9": (1, "2000000000")}
COMMANDS = [["check"], ["solve"], ["coupling"], *(["export", "--format", fmt] for fmt in ("mnetgen", "pprn", "mps", "lp"))]


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    folder = tmp_path_factory.mktemp("damaged")
    instance = quendix.load_min_instance(os.path.join(EXAMPLES, "netgen_small.min"))
    data = quendix.generate_multi_commodity_data(instance, 3, 1, cap_zero=True, cap_zero_param=0.1, seed=2)
    sound = folder / "sound.mcf"
    quendix.save_multi_commodity_instance(str(sound), instance, data)
    lines = sound.read_text().splitlines(keepends=True)
    at = next(i for i, line in enumerate(lines) if line.startswith("p "))
    files = {}
    for name, (field, value) in DAMAGES.items():
        fields = lines[at].split()
        fields[2 + field] = value
        path = folder / (name.replace(" ", "_") + ".mcf")
        path.write_text("".join(lines[:at] + [" ".join(fields) + "\n"] + lines[at + 1:]))
        files[name] = path
    return sound, files


@pytest.mark.skipif(shutil.which("prlimit") is None, reason="needs util-linux's prlimit")
@pytest.mark.parametrize("damage", DAMAGES)
def test_commands_on_a_damaged_header(damage, damaged, tmp_path):
    sound, files = damaged
    for command in COMMANDS:
        out = ["-o", str(tmp_path / f"out.{command[-1]}")] if command[0] == "export" else []
        done = subprocess.run(["prlimit", f"--as={ADDRESS_SPACE}", QUENDIX, *command, str(files[damage]), *out],
                              capture_output=True, text=True, timeout=120)
        assert "Traceback" not in done.stderr, (command, done.stderr)
        assert done.returncode in (0, 1, 2, 3), (command, done.returncode, done.stderr)
        if done.returncode == 2:
            assert len([line for line in done.stderr.splitlines() if "error:" in line]) == 1, done.stderr
        if command[0] == "solve":
            expected = subprocess.run([QUENDIX, "solve", str(sound)], capture_output=True, text=True).stdout
            assert done.stdout.split(",")[1] == expected.split(",")[1]  # the same objective


def test_loader_sizes_nodes_by_the_ids_present(damaged):
    sound, files = damaged
    code = (f"import resource; resource.setrlimit(resource.RLIMIT_AS, ({ADDRESS_SPACE}, {ADDRESS_SPACE}))\n"
            "import sys; from quendix_tools.flow import problem\n"
            "for path in sys.argv[1:]: print(problem.load(path).num_nodes)")
    done = subprocess.run([sys.executable, "-c", code, str(sound), *map(str, files.values())], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    counts = list(map(int, done.stdout.split()))
    assert counts[0] == counts[1] == counts[2] == counts[3]  # the nodes present, whatever the header says


def test_numbering_keeps_backed_places_and_ranks_the_rest():
    ids = np.array([1, 3, 7])
    assert flow_problem.numbering(ids, 10)[0].tolist() == list(range(1, 11))  # isolated 8..10 stay
    assert flow_problem.numbering(ids, 10**9)[0].tolist() == list(range(1, 8))  # the largest id present
    far = np.array([1, 10**9 - 5])
    nodes, number = flow_problem.numbering(far, 10**9)
    assert nodes.tolist() == [1, 10**9 - 5] and number(far).tolist() == [0, 1]


@pytest.mark.parametrize("ids, declared", [
    (np.array([3, 1, 3, 7], dtype=np.int64), 7),         # in range: marked in a table of present ids
    (np.array([3, 1, 3, 7], dtype=np.int64), 10**9),     # a header the ids do not back: sorted
    (np.array([0, 2, 2], dtype=np.int64), 5),            # an id outside 1..N: sorted
    (np.array([], dtype=np.int64), 4),
    (np.arange(5000, 0, -1, dtype=np.int64) * 3, 15000),
])
def test_numbering_finds_the_distinct_ids_either_way(ids, declared):
    assert np.array_equal(flow_problem._distinct(ids, declared), np.unique(ids))
    numbered, to_number = flow_problem.numbering(ids, declared)
    assert np.array_equal(numbered[to_number(ids)], ids)
