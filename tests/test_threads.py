"""The module's long calls release the interpreter lock: other threads run
meanwhile, threads generating at once give the bytes they give one after
the other, and Ctrl-C still interrupts a long call while other threads run."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import quendix

# Two nodes of +-10**8 keep the spread split busy for most of a second.
BUSY_NETWORK = "p min 2 1\nn 1 100000000\nn 2 -100000000\na 1 2 0 5 1\n"


class Ticker:
    """A thread that counts 10 ms sleeps, and the longest gap between two."""

    def __init__(self):
        self.ticks = 0
        self.longest_gap = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        last = time.monotonic()
        while not self._stop.is_set():
            time.sleep(0.01)
            now = time.monotonic()
            self.longest_gap = max(self.longest_gap, now - last)
            self.ticks += 1
            last = now

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def test_other_threads_run_during_a_long_call(write_file):
    instance = quendix.load_min_instance(write_file(BUSY_NETWORK))
    with Ticker() as ticker:
        start = time.monotonic()
        # On a fast, quiet machine one call may take under 0.2 s: repeat it.
        # Between calls the ticker gets at most one turn, far fewer than the
        # bound below asks for.
        calls = 0
        while time.monotonic() - start < 0.4 and calls < 20:
            quendix.generate_multi_commodity_data(instance, 2, 0, seed=3)
            calls += 1
        seconds = time.monotonic() - start
        ticks = ticker.ticks
    # A call that kept the lock would leave the ticker next to no ticks.
    # The bound is lenient: the machine may be busy (bench/bench_threads.py
    # measures the gaps).
    assert seconds > 0.2, "the call ended too soon to tell"
    assert ticks >= max(5, seconds / 0.01 * 0.3)


def network_text(arcs, seed):
    lines = [f"p min 400 {arcs}"]
    lines += [f"n {i} {(-1) ** i * (i * 37 % 1000)}" for i in range(1, 400)]
    lines += [f"a {1 + (i * seed) % 400} {1 + (i * 7 + 3) % 400} 0 {i % 97 + 1} {i % 31 - 5}" for i in range(arcs)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("options", [
    {"method": 0},
    {"method": 2, "randomize_caps": True, "randomize_costs": True, "cap_zero": True, "cap_zero_param": 0.2},
])
def test_threads_generating_at_once_give_the_bytes_of_one_after_the_other(tmp_path, write_file, options):
    min_path = write_file(network_text(20000, 5))
    seeds = [11, 12, 13, 14]

    def generate(seed, folder):
        instance = quendix.load_min_instance(min_path)
        data = quendix.generate_multi_commodity_data(instance, 6, seed=seed, **options)
        path = os.fspath(tmp_path / f"{folder}-{seed}.mcf")
        quendix.save_multi_commodity_instance(path, instance, data)
        parsed = quendix.load_multi_commodity_instance(path)
        return path, parsed.commodity_bundle_capacities

    one_after_the_other = [generate(seed, "serial") for seed in seeds]
    at_once = [None] * len(seeds)
    errors = []

    def worker(i):
        try:
            at_once[i] = generate(seeds[i], "threads")
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(seeds))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not errors and not any(thread.is_alive() for thread in threads)
    for (serial_path, serial_lists), (thread_path, thread_lists) in zip(one_after_the_other, at_once):
        with open(serial_path, "rb") as a, open(thread_path, "rb") as b:
            assert a.read() == b.read()
        assert serial_lists == thread_lists
    # Different seeds made different files.
    with open(one_after_the_other[0][0], "rb") as a, open(one_after_the_other[1][0], "rb") as b:
        assert a.read() != b.read()


THREADED_CHILD = """\
import sys, threading, time
import quendix
ticks = 0
def tick():
    global ticks
    while True:
        time.sleep(0.01)
        ticks += 1
threading.Thread(target=tick, daemon=True).start()
instance = quendix.load_min_instance(sys.argv[1])
print("calling", flush=True)
try:
    quendix.generate_multi_commodity_data(instance, 2, 0, seed=1)
except KeyboardInterrupt:
    print("interrupted", ticks > 20, flush=True)
    raise
print("finished", flush=True)
"""


def test_ctrl_c_interrupts_a_long_call_while_other_threads_run(write_file):
    # 10**12 units leave the spread split far more work than the test waits.
    path = write_file("p min 2 0\nn 1 1000000000000\nn 2 -1000000000000\n")
    child = subprocess.Popen([sys.executable, "-c", THREADED_CHILD, path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted True\n", err
    assert err.rstrip().endswith("KeyboardInterrupt") and child.returncode != 0


# Generates, saves, reads back and exports in every format, then prints each output's digest.
# Pinned to one core when asked, before any native thread is started.
PINNED_CHILD = """\
import hashlib, json, os, sys
if sys.argv[2] == "one":
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import quendix
from quendix_tools import export
from quendix_tools.flow import problem as flow_problem
source, cores = sys.argv[1:3]
folder = os.path.join(os.path.dirname(source), cores)
os.mkdir(folder)
instance = quendix.load_min_instance(source)
data = quendix.generate_multi_commodity_data(instance, 5, 2, randomize_caps=True, randomize_costs=True,
                                             cap_zero=True, cap_zero_param=0.2, seed=3)
saved = os.path.join(folder, "inst.mcf")
quendix.save_multi_commodity_instance(saved, instance, data)
problem = flow_problem.load(saved)
written = [saved]
for fmt in export.FORMATS:
    written += list(export.export(problem, fmt, os.path.join(folder, "out." + fmt)).files)
print(json.dumps({os.path.basename(p): hashlib.sha256(open(p, "rb").read()).hexdigest() for p in written}))
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs a process that may use two cores, to compare with one")
def test_one_core_writes_the_bytes_of_every_core(tmp_path):
    # Large enough for several generator blocks, writer and reader chunks and formatter pieces.
    source = tmp_path / "big.min"
    source.write_text(network_text(300_000, 7))
    digests = {}
    for cores in ("one", "every"):
        result = subprocess.run([sys.executable, "-c", PINNED_CHILD, os.fspath(source), cores],
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr
        digests[cores] = json.loads(result.stdout)
    assert len(digests["one"]) == 1 + 4 + 3  # the instance; mnetgen's four files, pprn, mps, lp
    assert digests["one"] == digests["every"]
