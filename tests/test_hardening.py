"""The module under bad input, heavy load and faults: sizes beyond memory,
Ctrl-C during long work, I/O failures, reference and memory leaks, and
calls from many threads at once. Every case must end in the documented
exception (or a result) and leave the interpreter able to go on."""

import gc
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
import types

import pytest

import quendix

HUGE_K = [2**40, 2**63, 2**64 - 1]
# Far below what a K-sized allocation would take; a refusal must be immediate.
QUICK_SECONDS = 5.0

NETWORK = (
    "p min 5 6\nn 1 12\nn 2 -5\nn 4 -7\nn 5 0\n"
    "a 1 2 0 10 3\na 1 3 0 8 2\na 3 4 0 9 1\na 1 2 0 5 7\na 2 4 0 4 1\na 3 5 0 6 0\n"
)
SUPPLIES = {1: 12, 2: -5, 4: -7, 5: 0}


@pytest.fixture
def network(write_file):
    return quendix.load_min_instance(write_file(NETWORK))


def properties(obj):
    """Every read-only property of obj's class, read once, by name."""
    names = [name for name, attr in vars(type(obj)).items() if isinstance(attr, types.GetSetDescriptorType)]
    assert names
    return {name: getattr(obj, name) for name in names}


def snapshot(obj):
    """A comparable copy of a result: module objects become dicts of their
    properties, recursively."""
    if isinstance(obj, list):
        return [snapshot(item) for item in obj]
    if isinstance(obj, tuple):
        return tuple(snapshot(item) for item in obj)
    if isinstance(obj, dict):
        return {key: snapshot(value) for key, value in obj.items()}
    if type(obj).__name__ in quendix.__all__:
        return {name: snapshot(value) for name, value in properties(obj).items()}
    return obj


def outcome(call):
    """The result of call, or its exception, and how long it took."""
    start = time.monotonic()
    try:
        result = call()
    except BaseException as exc:  # noqa: BLE001 - internal errors derive from BaseException
        result = exc
    return result, time.monotonic() - start


# --- Sizes beyond memory -----------------------------------------------------

SPLITS = {
    "uniform": lambda data, k: quendix.split_supplies_uniform(data, k),
    "spread": lambda data, k: quendix.split_supplies_spread(data, k, 7),
    "beta_binomial": lambda data, k: quendix.split_supplies_beta_binomial(data, k, 2.0, 7),
}


@pytest.mark.parametrize("k", HUGE_K)
@pytest.mark.parametrize("split", SPLITS)
def test_split_with_huge_k_is_a_quick_memory_error(split, k):
    result, seconds = outcome(lambda: SPLITS[split](SUPPLIES, k))
    assert isinstance(result, MemoryError)
    assert seconds < QUICK_SECONDS
    # The next call is served normally.
    assert SPLITS[split](SUPPLIES, 3) == SPLITS[split](SUPPLIES, 3)


@pytest.mark.parametrize("k", HUGE_K)
@pytest.mark.parametrize("split", SPLITS)
@pytest.mark.parametrize("data", [{}, {3: 0, 8: 0}], ids=["empty", "zero_supplies"])
def test_split_with_huge_k_and_nothing_to_split(split, k, data):
    result, seconds = outcome(lambda: SPLITS[split](data, k))
    if split == "uniform" and data:
        # The uniform split keeps zero-supply nodes with K zeros each.
        assert isinstance(result, MemoryError)
    else:
        assert result == {}
    assert seconds < QUICK_SECONDS


@pytest.mark.parametrize("k", HUGE_K)
@pytest.mark.parametrize("method", [0, 1, 2])
@pytest.mark.parametrize("text", [NETWORK, "p min 2 1\na 1 2 0 4 2\n"], ids=["network", "arcs_only"])
def test_generator_with_huge_k_is_a_quick_memory_error(write_file, text, method, k):
    instance = quendix.load_min_instance(write_file(text))
    result, seconds = outcome(lambda: quendix.generate_multi_commodity_data(instance, k, method))
    assert isinstance(result, MemoryError)
    assert seconds < QUICK_SECONDS
    assert quendix.generate_multi_commodity_data(instance, 2, method).num_commodities == 2


@pytest.mark.parametrize("k", HUGE_K)
@pytest.mark.parametrize("method", [0, 1, 2])
def test_generator_with_huge_k_and_empty_network(write_file, method, k):
    instance = quendix.load_min_instance(write_file("n 3 0\n" if method == 1 else ""))
    data, seconds = outcome(lambda: quendix.generate_multi_commodity_data(instance, k, method))
    if method == 1:
        assert isinstance(data, MemoryError)  # K zeros for the zero-supply node
        return
    assert seconds < QUICK_SECONDS
    assert data.num_commodities == k
    # Only the cost matrix has K rows without arcs; the rest is empty.
    weight, seconds = outcome(lambda: data.weight)
    assert isinstance(weight, MemoryError) and seconds < QUICK_SECONDS
    for name in ["supply_partition", "weights_by_arc", "capacities_by_arc", "commodity_capacities",
                 "commodity_weights", "arc_indices"]:
        assert getattr(data, name) == {}
    assert data.commodity_edges == [] and data.capacities == []


@pytest.mark.parametrize("count", [2**40, 2**63 - 1])
def test_min_reader_takes_a_huge_arc_count_as_a_hint(write_file, count):
    path = write_file(f"p min 3 {count}\na 1 2 0 4 2\n")
    instance, seconds = outcome(lambda: quendix.load_min_instance(path))
    assert seconds < QUICK_SECONDS
    assert instance.num_arcs == count and instance.arcs == [(1, 2, 0)]


@pytest.mark.parametrize("count", [2**40, 2**63 - 1, -5])
def test_multi_commodity_reader_takes_a_huge_arc_count_as_a_hint(write_file, count):
    path = write_file(f"p min 3 {count} 2 0 0 1 0 0 0\na 1 2 0 4 4 2\n")
    parsed, seconds = outcome(lambda: quendix.load_multi_commodity_instance(path))
    assert seconds < QUICK_SECONDS
    assert parsed.num_arcs == count and parsed.commodity_capacities == {(1, 2, 0): [4, 4]}


@pytest.mark.parametrize("k", HUGE_K)
@pytest.mark.parametrize("flags, expected", [
    # Compressed groups stand for K values each: refused before allocating.
    ("0 0", MemoryError),
    # Expanded groups need K fields on the line, which it lacks.
    ("1 0", "range end index {} out of range for slice of length 7"),
    ("0 1", "range end index {} out of range for slice of length 7"),
])
def test_multi_commodity_reader_with_huge_k(write_file, internal_error, k, flags, expected):
    path = write_file(f"p min 3 1 {k} {flags} 1 0 0 0\nn 1 5 5\na 1 2 0 4 4 2\n")
    result, seconds = outcome(lambda: quendix.load_multi_commodity_instance(path))
    assert seconds < QUICK_SECONDS
    if expected is MemoryError:
        assert isinstance(result, MemoryError)
    else:
        group_start = 5 if flags == "1 0" else 6
        end = min(group_start + k, 2**64 - 1)
        assert isinstance(result, internal_error) and result.args == (expected.format(end),)


@pytest.mark.parametrize("k", HUGE_K)
def test_multi_commodity_reader_with_huge_k_and_no_arcs(write_file, k):
    parsed = quendix.load_multi_commodity_instance(write_file(f"p min 3 0 {k} 0 0 1 0 0 0\nn 1 5 5\n"))
    assert parsed.num_commodities == k
    assert parsed.commodity_edges == [] and parsed.commodity_bundle_capacities == []


def test_line_with_a_million_values(write_file):
    values = [(-1) ** i * i for i in range(1_000_000)]
    text = " ".join(map(str, values))
    parsed = quendix.load_multi_commodity_instance(write_file(f"p min 1 0 3 0 0 1 0 0 0\nn 1 5 {text}\n"))
    assert parsed.commodity_supply_demand_data == {1: values}
    instance = quendix.load_min_instance(write_file(f"n 1 5 {text}\na 1 2 0 4 2 {text}\n"))
    assert instance.supplies == {1: 5} and instance.arcs == [(1, 2, 0)]


@pytest.mark.parametrize("load", [quendix.load_min_instance, quendix.load_multi_commodity_instance])
def test_endless_line_is_a_memory_error(write_file, load):
    # /dev/zero is one line without end; the reader gives up once the line
    # could no longer be split and parsed within the machine's memory.
    result, seconds = outcome(lambda: load("/dev/zero"))
    assert isinstance(result, MemoryError)
    assert seconds < 60
    assert quendix.load_min_instance(write_file(NETWORK)).num_arcs == 6


# --- Ctrl-C during long work ---------------------------------------------------

# Two nodes of +-10**12 leave the random splits about 10**11 balancing sweeps.
LONG_CALLS = {
    "spread": "quendix.split_supplies_spread({1: 10**12, 2: -10**12}, 2, 1)",
    "beta_binomial": "quendix.split_supplies_beta_binomial({1: 10**12, 2: -10**12}, 2, 3.0, 1)",
    "generator": "quendix.generate_multi_commodity_data(quendix.load_min_instance(sys.argv[1]), 2, 0, seed=1)",
}

CHILD = """\
import sys
import quendix
print("calling", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    assert quendix.split_supplies_uniform({{1: 5, 2: -5}}, 2) == {{1: [2, 3], 2: [-2, -3]}}
    print("still working", flush=True)
    raise
print("finished", flush=True)
"""


@pytest.mark.parametrize("call", LONG_CALLS)
def test_ctrl_c_interrupts_a_long_call(write_file, call):
    path = write_file("p min 2 0\nn 1 1000000000000\nn 2 -1000000000000\n")
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=LONG_CALLS[call]), path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = child.communicate(timeout=10)
        seconds = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted\nstill working\n", err
    assert err.rstrip().endswith("KeyboardInterrupt")
    assert child.returncode != 0
    assert seconds < 5


FIFO_CHILD = """\
import sys
import quendix
print("reading", flush=True)
try:
    quendix.{load}(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted", flush=True)
    raise
"""


@pytest.mark.parametrize("load", ["load_min_instance", "load_multi_commodity_instance"])
@pytest.mark.parametrize("writer", ["none", "silent"])
def test_ctrl_c_interrupts_a_reader_blocked_on_a_fifo(tmp_path, load, writer):
    # Without a writer, opening the FIFO blocks; with one that writes part of
    # a file and then nothing, reading blocks.
    fifo = os.fspath(tmp_path / "pipe")
    os.mkfifo(fifo)
    child = subprocess.Popen([sys.executable, "-c", FIFO_CHILD.format(load=load), fifo],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    write_end = None
    try:
        assert child.stdout.readline() == "reading\n"
        if writer == "silent":
            write_end = os.open(fifo, os.O_WRONLY)
            os.write(write_end, b"p min 3 2 2 0 0 1 0 0 0\nn 1 5 2 3\n")
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        if write_end is not None:
            os.close(write_end)
        child.kill()
        child.wait()
    assert out == "interrupted\n", err
    assert err.rstrip().endswith("KeyboardInterrupt") and child.returncode != 0


# --- I/O failures ------------------------------------------------------------------

def small_instance_and_data(write_file):
    instance = quendix.load_min_instance(write_file(NETWORK))
    return instance, quendix.generate_multi_commodity_data(instance, 3, 2, randomize_caps=True, seed=4)


def large_network_text(arcs=560_000):
    """A .min text of more than 8 MiB: files that large are read, and their
    multi-commodity files written, by several threads."""
    body = "".join(f"a {i % 997 + 1} {i * 7 % 1000 + 1} 0 {i % 50 + 1} {i % 13}\n" for i in range(arcs))
    text = f"p min 1000 {arcs}\nn 1 5\nn 1000 -5\n" + body
    assert len(text) > 8 << 20
    return text


def large_instance_and_data(write_file):
    instance = quendix.load_min_instance(write_file(large_network_text()))
    return instance, quendix.generate_multi_commodity_data(instance, 4, 2, randomize_caps=True,
                                                            randomize_costs=True, seed=4)


@pytest.mark.parametrize("make", [small_instance_and_data, large_instance_and_data], ids=["small", "large"])
def test_writing_to_a_full_device(write_file, tmp_path, make):
    instance, data = make(write_file)
    with pytest.raises(OSError) as info:
        quendix.save_multi_commodity_instance("/dev/full", instance, data)
    assert type(info.value) is OSError and info.value.args[0].endswith("(os error 28)")
    # The same objects still serve a save that can succeed.
    path = os.fspath(tmp_path / "after.mcf")
    quendix.save_multi_commodity_instance(path, instance, data)
    assert quendix.load_multi_commodity_instance(path).commodity_capacities == data.commodity_capacities


def failing_paths(tmp_path):
    directory = tmp_path / "a_directory"
    directory.mkdir()
    removed = tmp_path / "removed.min"
    removed.write_text(NETWORK)
    removed.unlink()
    return {
        "directory": os.fspath(directory),
        "removed file": os.fspath(removed),
        "removed directory": os.fspath(tmp_path / "gone" / "x.min"),
        "NUL in path": os.fspath(tmp_path / "a\0b.min"),
    }


# The OS error each reader and the writer report; a removed file is simply
# created again by the writer. Where the call raises OSError, a failed
# system call raises the subclass for its errno, with `errno` set and the
# same one-argument message; the multi-commodity reader keeps RuntimeError.
@pytest.mark.parametrize("case, read_suffix, write_suffix, subclass", [
    ("directory", "(os error 21)", "(os error 21)", IsADirectoryError),
    ("removed file", "(os error 2)", None, FileNotFoundError),
    ("removed directory", "(os error 2)", "(os error 2)", FileNotFoundError),
    ("NUL in path", "", "", OSError),
])
def test_paths_that_cannot_be_used(tmp_path, write_file, case, read_suffix, write_suffix, subclass):
    path = failing_paths(tmp_path)[case]
    instance, data = small_instance_and_data(write_file)
    calls = [
        (lambda: quendix.load_min_instance(path), subclass, read_suffix),
        (lambda: quendix.load_multi_commodity_instance(path), RuntimeError, read_suffix),
        (lambda: quendix.save_multi_commodity_instance(path, instance, data), subclass, write_suffix),
    ]
    for call, exception, suffix in calls:
        if suffix is None:
            call()
            continue
        with pytest.raises(exception) as info:
            call()
        assert type(info.value) is exception and len(info.value.args) == 1
        assert str(info.value) == info.value.args[0] and info.value.args[0].endswith(suffix)
        if exception is not RuntimeError and suffix:
            assert info.value.errno == int(suffix.split()[-1].rstrip(")"))
    assert quendix.load_min_instance(write_file(NETWORK)).arcs == instance.arcs


# Makes every read of a file whose name ends in ".eio" fail with EIO unless
# it starts at offset 0: the first buffer is read, the next read fails, as
# on a disk that goes bad in the middle of a file.
EIO_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fails(int fd, off_t offset) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 4) return 0;
    target[length] = 0;
    return strcmp(target + length - 4, ".eio") == 0 && offset != 0;
}

ssize_t read(int fd, void* buffer, size_t size) {
    static ssize_t (*real_read)(int, void*, size_t);
    if (real_read == NULL) real_read = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fails(fd, lseek(fd, 0, SEEK_CUR))) {
        errno = EIO;
        return -1;
    }
    return real_read(fd, buffer, size);
}

/* Large files are read by several threads, each at its own offset. */
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static ssize_t (*real_pread)(int, void*, size_t, off_t);
    if (real_pread == NULL) real_pread = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    if (fails(fd, offset)) {
        errno = EIO;
        return -1;
    }
    return real_pread(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) { return pread(fd, buffer, size, offset); }
"""

EIO_CHILD = """\
import sys
import quendix
min_path, mc_path, large_path, large_mc_path, good_path = sys.argv[1:]
for load, path in [(quendix.load_min_instance, min_path), (quendix.load_multi_commodity_instance, mc_path),
                   (quendix.load_min_instance, large_path),
                   (quendix.load_multi_commodity_instance, large_mc_path)]:
    try:
        load(path)
    except (OSError, RuntimeError) as exc:
        print(type(exc).__name__, exc.args[0])
print(len(quendix.load_min_instance(good_path).arcs))
"""


@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler for the read-failure shim")
def test_read_failure_in_the_middle_of_a_file(tmp_path, write_file):
    source = tmp_path / "eio.c"
    source.write_text(EIO_SHIM)
    shim = tmp_path / "eio.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", shim, source, "-ldl"], check=True)
    arcs = "".join(f"a {i} {i + 1} 0 5 1\n" for i in range(1, 2000))  # well past one 8192-byte buffer
    min_path = write_file("p min 2000 1999\n" + arcs, "network.eio")
    mc_path = write_file("p min 2000 1999 1 0 0 1 0 0 0\n" + arcs.replace(" 5 1\n", " 5 5 1\n"), "instance.eio")
    large_path = write_file(large_network_text(), "large.eio")
    large_mc_path = os.fspath(tmp_path / "large_instance.eio")
    quendix.save_multi_commodity_instance(large_mc_path, *large_instance_and_data(write_file))
    good_path = write_file(NETWORK)
    env = dict(os.environ, LD_PRELOAD=os.fspath(shim))
    run = subprocess.run([sys.executable, "-c", EIO_CHILD, min_path, mc_path, large_path, large_mc_path, good_path],
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("OSError ") and lines[0].endswith("(os error 5)")
    assert lines[1].startswith("RuntimeError ") and lines[1].endswith("(os error 5)")
    assert lines[2].startswith("OSError ") and lines[2].endswith("(os error 5)")
    assert lines[3].startswith("RuntimeError ") and lines[3].endswith("(os error 5)")
    assert lines[4] == "6"


FSIZE_CHILD = """\
import resource, signal, sys
import quendix
min_path, out_path, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
instance = quendix.load_min_instance(min_path)
data = quendix.generate_multi_commodity_data(instance, 4, 1, randomize_costs=True)
quendix.save_multi_commodity_instance(out_path + ".whole", instance, data)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # writes past the limit then fail with EFBIG
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
try:
    quendix.save_multi_commodity_instance(out_path, instance, data)
except OSError as exc:
    print(exc.args[0])
print(len(quendix.split_supplies_uniform({1: 5}, 2)))
"""


@pytest.mark.parametrize("size, limit", [("small", 20000), ("large", 5_000_000)])
def test_write_failure_in_the_middle_of_a_file(tmp_path, write_file, size, limit):
    if size == "small":
        arcs = "".join(f"a {i} {i + 1} 0 5 {i}\n" for i in range(1, 3000))
        min_path = write_file("p min 3000 2999\nn 1 8\nn 3000 -8\n" + arcs)
    else:
        min_path = write_file(large_network_text())
    out_path = tmp_path / "partial.mcf"
    run = subprocess.run([sys.executable, "-c", FSIZE_CHILD, min_path, os.fspath(out_path), str(limit)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    message, after = run.stdout.splitlines()
    assert message.endswith("(os error 27)") and after == "1"
    # What reached the file before the failure stays there: the file's
    # first bytes up to the limit, and nothing after the failed write.
    written = out_path.read_bytes()
    whole = (tmp_path / "partial.mcf.whole").read_bytes()
    assert len(whole) > limit
    assert written == whole[:limit]


# --- Leaks ----------------------------------------------------------------------------

def exercise_everything(paths, instance, data, supplies, internal_error):
    """One call of every function and one read of every property, along the
    success paths and the failure paths (conversion, work, I/O)."""
    min_path, mc_path, out_path, missing_path = paths
    loaded = quendix.load_min_instance(min_path)
    properties(loaded)
    loaded.topology()
    for edge in loaded.edges[:3]:
        properties(edge)
    partition = quendix.split_supplies_uniform(supplies, 3)
    quendix.split_supplies_spread(supplies, 3, 5)
    quendix.split_supplies_beta_binomial(supplies, 3, 2.0, 5)
    quendix.compute_commodity_demand_heterogeneity(partition, supplies)
    generated = quendix.generate_multi_commodity_data(instance, 3, 0, randomize_caps=True, randomize_costs=True,
                                                      cap_zero=True, cap_zero_param=0.3)
    properties(generated)
    quendix.save_multi_commodity_instance(out_path, instance, data)
    parsed = quendix.load_multi_commodity_instance(mc_path)
    properties(parsed)
    parsed.topology()
    quendix.get_adjacency_mapping(loaded.nodes, loaded.topology())
    quendix.get_incidence_mapping(loaded.nodes, loaded.arcs)
    failures = [
        (lambda: quendix.split_supplies_uniform({1: 2, 3: "x"}, 2), TypeError),
        (lambda: quendix.split_supplies_uniform(supplies, 0), internal_error),
        (lambda: quendix.split_supplies_spread(supplies, 2**63, 1), MemoryError),
        (lambda: quendix.get_incidence_mapping([1, 2], [(1, 2, 0), (1, 2)]), ValueError),
        (lambda: quendix.load_min_instance(missing_path), OSError),
        (lambda: quendix.load_multi_commodity_instance(missing_path), RuntimeError),
        (lambda: quendix.save_multi_commodity_instance("/dev/full", instance, data), OSError),
        (lambda: quendix.generate_multi_commodity_data(instance, 2, 7), internal_error),
        (lambda: quendix.generate_multi_commodity_data(instance, 2, 1, randomize_caps=1), TypeError),
    ]
    for call, exception in failures:
        try:
            call()
        except exception:
            pass
        else:
            raise AssertionError("expected a failure")


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_no_memory_grows_over_many_calls(tmp_path, write_file, internal_error):
    # Node ids and amounts beyond the small-int cache, so that every
    # conversion makes new objects and a leak of them shows.
    supplies = {1000 + i: (i % 7 - 3) * 1009 for i in range(200)}
    arcs = "".join(f"a {1000 + i} {1000 + (i * 7) % 200} 0 {500 + i} {300 + i}\n" for i in range(300))
    nodes = "".join(f"n {key} {value}\n" for key, value in supplies.items())
    min_path = write_file(f"p min 200 300\n{nodes}{arcs}")
    instance = quendix.load_min_instance(min_path)
    data = quendix.generate_multi_commodity_data(instance, 3, 2, randomize_costs=True, cap_zero=True,
                                                 cap_zero_param=0.25)
    mc_path = os.fspath(tmp_path / "instance.mcf")
    quendix.save_multi_commodity_instance(mc_path, instance, data)
    paths = (min_path, mc_path, os.fspath(tmp_path / "out.mcf"), os.fspath(tmp_path / "missing"))

    def rounds(count):
        for _ in range(count):
            exercise_everything(paths, instance, data, supplies, internal_error)

    rounds(50)  # warm-up: caches, arenas, type objects
    gc.collect()
    blocks, rss = sys.getallocatedblocks(), rss_bytes()
    count = 400
    rounds(count)
    gc.collect()
    # A Python object kept by any call or property read would add at least
    # one block per round.
    assert sys.getallocatedblocks() - blocks < count // 4
    # Native records and buffers of a round come to tens of kilobytes; a
    # leak of any of them would add up to more than this.
    growth = rss_bytes() - rss
    assert growth < 4 * 2**20, f"RSS grew by {growth / 2**20:.1f} MiB"


def refcounts(*objects):
    """Reference counts of the objects and of the items they hold."""
    counts = []
    for obj in objects:
        counts.append(sys.getrefcount(obj))
        items = obj.items() if isinstance(obj, dict) else obj if isinstance(obj, (list, tuple)) else ()
        for item in items:
            counts.append(refcounts(*item) if isinstance(item, tuple) else sys.getrefcount(item))
    return counts


def test_arguments_keep_their_reference_counts(tmp_path, write_file, internal_error):
    instance, data = small_instance_and_data(write_file)
    big = 10**15  # not a cached int, so every reference to it counts
    path = os.fspath(tmp_path / "out.mcf")
    missing = os.fspath(tmp_path / "missing")
    # Amounts beyond the small-int cache too, but small enough that the
    # balancing pass is short.
    amount = 1_000_003
    supplies = {big + 1: amount, big + 2: -amount}
    bad_supplies = {big + 1: amount, big + 2: "not an int"}
    partition = {big + 1: [amount, 0], big + 2: [-amount, 0]}
    nodes = [big + 1, big + 2]
    pairs = [(big + 1, big + 2), (big + 2, big + 1)]
    triples = [(big + 1, big + 2, 0), (big + 1, big + 2)]
    k, seed, concentration = big, 2**64 - 1, 1.5
    cases = [
        ("split_supplies_uniform", (supplies, 2)),
        ("split_supplies_uniform", (bad_supplies, 2)),  # conversion failure
        ("split_supplies_uniform", (supplies, 0)),  # internal error
        ("split_supplies_spread", (supplies, k, seed)),  # memory error
        ("split_supplies_spread", (supplies, 3, seed)),
        ("split_supplies_beta_binomial", (supplies, 2, concentration, seed)),
        ("split_supplies_beta_binomial", (supplies, 2, -concentration, seed)),  # rejected parameter
        ("compute_commodity_demand_heterogeneity", (partition, supplies)),
        ("compute_commodity_demand_heterogeneity", (partition, bad_supplies)),
        ("generate_multi_commodity_data", (instance, 2, 1, False, concentration)),
        ("generate_multi_commodity_data", (instance, 2, big)),  # unknown method
        ("generate_multi_commodity_data", (instance, k, 2)),
        ("save_multi_commodity_instance", (path, instance, data)),
        ("save_multi_commodity_instance", ("/dev/full", instance, data)),  # OSError
        ("save_multi_commodity_instance", (path, data, instance)),
        ("load_min_instance", (missing,)),
        ("load_multi_commodity_instance", (path,)),
        ("load_multi_commodity_instance", (missing,)),
        ("get_adjacency_mapping", (nodes, pairs)),
        ("get_adjacency_mapping", (nodes, triples)),
        ("get_incidence_mapping", (nodes, triples)),  # wrong tuple length
        ("get_incidence_mapping", (nodes, triples[:1])),
    ]
    for name, args in cases:
        before = refcounts(*args)
        try:
            getattr(quendix, name)(*args)
        except (Exception, internal_error):
            pass
        assert refcounts(*args) == before, name


# --- Threads ---------------------------------------------------------------------------

def thread_workload(tmp_path, write_file):
    """Named calls of every function, each returning something comparable."""
    supplies = {i: (i % 5 - 2) * 37 for i in range(1, 60)}
    min_path = write_file(NETWORK)
    instance = quendix.load_min_instance(min_path)
    data = quendix.generate_multi_commodity_data(instance, 3, 2, randomize_caps=True, cap_zero=True,
                                                 cap_zero_param=0.3, seed=11)
    mc_path = os.fspath(tmp_path / "shared.mcf")
    quendix.save_multi_commodity_instance(mc_path, instance, data)

    def save(thread):
        path = os.fspath(tmp_path / f"thread{thread}.mcf")
        quendix.save_multi_commodity_instance(path, instance, data)
        with open(path, "rb") as handle:
            return handle.read()

    return {
        "load_min_instance": lambda t: quendix.load_min_instance(min_path),
        "split_supplies_uniform": lambda t: quendix.split_supplies_uniform(supplies, 4),
        "split_supplies_spread": lambda t: quendix.split_supplies_spread(supplies, 4, 9),
        "split_supplies_beta_binomial": lambda t: quendix.split_supplies_beta_binomial(supplies, 4, 0.7, 9),
        "compute_commodity_demand_heterogeneity": lambda t: quendix.compute_commodity_demand_heterogeneity(
            quendix.split_supplies_spread(supplies, 4, 3), supplies),
        "generate_multi_commodity_data": lambda t: quendix.generate_multi_commodity_data(
            instance, 5, 0, randomize_caps=True, randomize_costs=True, cap_zero=True, cap_zero_param=0.4,
            seed=13),
        "save_multi_commodity_instance": save,
        "load_multi_commodity_instance": lambda t: quendix.load_multi_commodity_instance(mc_path),
        "get_adjacency_mapping": lambda t: quendix.get_adjacency_mapping(instance.nodes, instance.topology()),
        "get_incidence_mapping": lambda t: quendix.get_incidence_mapping(instance.nodes, instance.arcs),
        "properties": lambda t: (instance, data),
    }


def test_every_function_from_eight_threads(tmp_path, write_file):
    workload = thread_workload(tmp_path, write_file)
    expected = {name: snapshot(call(-1)) for name, call in workload.items()}
    deadline = time.monotonic() + 3.0
    mismatches, errors, counts = [], [], [0] * 8
    start = threading.Barrier(8)

    def worker(thread):
        try:
            start.wait()
            while time.monotonic() < deadline:
                for name, call in workload.items():
                    if snapshot(call(thread)) != expected[name]:
                        mismatches.append((thread, name))
                counts[thread] += 1
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append((thread, repr(exc)))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == [] and mismatches == []
    assert all(count > 0 for count in counts)
