"""generate_multi_commodity_data on the 8,000,000-arc instance with K = 10,
the beta-binomial split, randomized capacities and costs and capacity
zeroing, against the fastest numpy formulation of the same arithmetic; the
native record's memory per (arc, commodity); and two record properties
against pickle.loads.

    python bench/bench_generator.py [--quick] [--repeat N] [--commodities K]

The generator runs on every core it may use: its figures are wall-clock
seconds, beside the CPU seconds of all its threads (cores busy = CPU / wall)
and their system time, each with the load average when it was taken.

Targets: cores busy at least 1.7 and the generator at least 3x faster than
numpy in wall time (on 2 cores, quiet machine); system time of the call at
most 0.25 s, printed beside the kernel's floor for the same bytes (a fresh
mapping of the record's size with every page faulted in at once, as the
generator asks for its tables' pages); record memory at most 20 bytes per (arc, commodity); reading
capacities_by_arc and commodity_edges at most as long as pickle.loads of the
same value (ratio <= 1).
"""

from __future__ import annotations

import gc
import os
import pickle
import resource
import sys
import time
import traceback
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np

import common
from common import MB, MIB

SETTINGS = dict(method=2, randomize_caps=True, cap_a=0.8, cap_b=1.0, randomize_costs=True, cost_a=0.8,
                cost_b=1.2, cap_zero=True, cap_zero_param=0.1, seed=42)

MEMORY_CHILD = """
import ctypes, json, re, quendix
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
def hwm():
    with open("/proc/self/status") as f:
        return int(re.search(r"VmHWM:\\s+(\\d+)", f.read()).group(1)) * 1024
libc = ctypes.CDLL("libc.so.6")
instance = quendix.load_min_instance({path!r})
libc.malloc_trim(0)
before = rss()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak, so hwm() below is the generator's own
data = quendix.generate_multi_commodity_data(instance, {k}, **{settings!r})
peak = hwm()
libc.malloc_trim(0)
after = rss()
print(json.dumps({{"before": before, "after": after, "peak": peak, "arcs": len(instance.capacities)}}))
"""


def numpy_generate(up: np.ndarray, cost: np.ndarray, k: int, cap_a: float, cap_b: float, cost_a: float,
                   cost_b: float, fraction: float, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """(E, K) costs and capacities: uniform draws scaled to each arc's band,
    rounded up and clamped, then the zeroing pattern and the reopening of
    arcs closed to every commodity. In place wherever numpy allows."""
    rng = np.random.default_rng(seed)
    e = up.size
    up_f = up.astype(np.float64)
    cost_f = cost.astype(np.float64)

    lo_c, hi_c = cost_a * cost_f, cost_f * cost_b
    width_c = np.where(hi_c > lo_c, hi_c - lo_c, 0.0)  # no band: the lower product
    draws = rng.random((e, k))
    draws *= width_c[:, None]
    draws += lo_c[:, None]
    np.ceil(draws, out=draws)
    costs = draws.astype(np.int64)
    np.maximum(costs, (cost != 0).astype(np.int64)[:, None], out=costs)

    lo_u, hi_u = cap_a * up_f, up_f * cap_b
    width_u = np.where(hi_u > lo_u, hi_u - lo_u, 0.0)
    rng.random(out=draws)
    draws *= width_u[:, None]
    draws += lo_u[:, None]
    np.ceil(draws, out=draws)
    caps = draws.astype(np.int64)
    del draws
    np.maximum(caps, 1, out=caps)

    if 0 < fraction < 1 and e > 0:
        n = max(1, int(e * fraction))
        stride = (e + n - 1) // n
        commodity = np.arange(k)
        closed = (commodity[:, None] % e + np.arange(n)[None, :] * stride) % e
        caps[closed, commodity[:, None]] = 0
        dead = np.flatnonzero(~caps.any(axis=1))
        caps[dead, dead % k] = up[dead]
    return costs, caps


def check_zeroing_equivalence(quendix, path) -> None:
    """Without randomization the two sides must close the same (arc,
    commodity) pairs and reopen the same ones."""
    instance = quendix.load_min_instance(str(path))
    up = np.array(instance.capacities, dtype=np.int64)
    cost = np.array(instance.weights, dtype=np.int64)
    k, fraction = 7, 0.3
    data = quendix.generate_multi_commodity_data(instance, k, 1, cap_zero=True, cap_zero_param=fraction)
    _, caps = numpy_generate(up, cost, k, 1.0, 1.0, 1.0, 1.0, fraction, 0)
    ours = np.array(list(data.capacities_by_arc.values()), dtype=np.int64)
    assert np.array_equal(ours, caps), "numpy zeroing pattern differs from quendix"


@dataclass
class Timing:
    wall: float
    cpu: float  # user + system, every thread of the process
    system: float
    load: float  # 1-minute load average just before the call

    @property
    def busy(self) -> float:
        return self.cpu / self.wall


def timed(fn: Callable[[], Any]) -> Timing:
    """One call of fn, its result dropped outside the timing."""
    gc.collect()
    load = os.getloadavg()[0]
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    result = fn()
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    del result
    system = after.ru_stime - before.ru_stime
    return Timing(wall, after.ru_utime - before.ru_utime + system, system, load)


def compare_speed(quendix, path, k: int, repeat: int, verdicts: common.Verdicts) -> None:
    instance = quendix.load_min_instance(str(path))
    e = len(instance.capacities)
    common.heading(f"generate_multi_commodity_data vs numpy: {e:,} arcs, K = {k}, wall clock, best of {repeat} "
                   f"(taken in turns)")
    up = np.array(instance.capacities, dtype=np.int64)
    cost = np.array(instance.weights, dtype=np.int64)
    s = SETTINGS
    ours: list[Timing] = []
    theirs: list[Timing] = []
    # In turns, so that a change of load touches both sides alike.
    for _ in range(repeat):
        ours.append(timed(lambda: quendix.generate_multi_commodity_data(instance, k, **s)))
        theirs.append(timed(lambda: numpy_generate(up, cost, k, s["cap_a"], s["cap_b"], s["cost_a"], s["cost_b"],
                                                   s["cap_zero_param"], s["seed"])))
    floor = [timed(lambda: fault_in(record_bytes(e, k))) for _ in range(repeat)]
    split = timed(lambda: quendix.split_supplies_beta_binomial(instance.supplies, k, s.get("concentration_param", 3.0),
                                                               s["seed"]))
    pairs = e * k
    rows = []
    for name, runs in (("quendix.generate_multi_commodity_data", ours), ("numpy (E, K) formulation", theirs)):
        for i, t in enumerate(runs):
            rows.append([f"{name} #{i + 1}", t.wall, t.cpu, t.busy, t.system, t.wall / pairs * 1e9, t.load])
    for i, t in enumerate(floor):
        rows.append([f"  floor: fault in the record's {record_bytes(e, k) / MIB:,.0f} MiB #{i + 1}", t.wall, t.cpu,
                     t.busy, t.system, float("nan"), t.load])
    rows.append(["  for scale: split_supplies_beta_binomial alone", split.wall, split.cpu, split.busy, split.system,
                 float("nan"), split.load])
    common.print_table(["", "wall s", "CPU s", "cores busy", "system s", "ns per pair (wall)", "load"], rows)
    common.note(f"settings: {s}; {os.cpu_count()} CPUs, {len(os.sched_getaffinity(0))} usable by this process")
    common.note("quendix also splits the supplies (beta-binomial), copies the arcs and keeps the record; the "
                "numpy side starts from capacity and cost arrays made outside the timing (that favours numpy)")
    common.note("the split line includes converting the supply dict both ways; inside the generator the "
                "split runs on native values, beside the arc tables")
    best = min(ours, key=lambda t: t.wall)
    best_numpy = min(theirs, key=lambda t: t.wall)
    common.note(f"verdicts from the best runs: quendix at load {best.load:.2f}, numpy at load {best_numpy.load:.2f}")
    verdicts.at_least(f"generator: cores busy, CPU s / wall s (load {best.load:.2f})", best.busy, 1.7)
    verdicts.at_least(f"generator: numpy wall / quendix wall (load {best.load:.2f})", best_numpy.wall / best.wall, 3)
    verdicts.at_most(f"generator: system seconds of the call (load {best.load:.2f})", best.system, 0.25)
    best_floor = min(floor, key=lambda t: t.system)
    common.note(f"the kernel's floor for fresh pages of the record's size: {best_floor.system:.3f} system s at load "
                f"{best_floor.load:.2f}; the call spends {best.system / best_floor.system:.2f}x that")


def record_bytes(arcs: int, k: int) -> int:
    """What the record holds with both groups varying: the (tail, head) pairs and input
    capacities, then a cost and a capacity per (arc, commodity), 8 bytes each."""
    return arcs * (16 + 16 * k)


def fault_in(size: int) -> None:
    """Maps `size` fresh bytes with every page faulted in by the kernel in one call (as the
    generator asks for its tables' pages): the system time any table of that size costs before
    a value is written, since the kernel zeroes every page it hands out."""
    import mmap

    mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE).close()


def measure_memory(path, k: int, verdicts: common.Verdicts) -> None:
    info, _ = common.run_python_child(MEMORY_CHILD.format(path=str(path), k=k, settings=SETTINGS))
    pairs = info["arcs"] * k
    kept = info["after"] - info["before"]
    peak = info["peak"] - info["before"]
    common.heading(f"Native record memory: RSS growth of the generator call in a child ({info['arcs']:,} arcs, "
                   f"K = {k})")
    common.print_table(["", "MiB", "bytes per (arc, commodity)"], [
        ["kept after the call (record)", kept / MIB, kept / pairs],
        ["peak during the call", peak / MIB, peak / pairs],
    ])
    common.note("RSS measured after malloc_trim, so freed heap memory is not counted; the peak is VmHWM "
                "reset just before the call")
    verdicts.at_most("record bytes per (arc, commodity)", kept / pairs, 20)
    verdicts.rows.append(("  (peak during the call, bytes per pair)", peak / pairs, "info", ""))


def compare_properties(quendix, path, k: int, repeat: int, verdicts: common.Verdicts, subset: bool) -> None:
    instance = quendix.load_min_instance(str(path))
    data = quendix.generate_multi_commodity_data(instance, k, **SETTINGS)
    e = len(instance.capacities)
    common.heading(f"MultiCommodityData properties vs pickle.loads (protocol 5): {e:,} arcs, K = {k}, "
                   f"best of {repeat}")
    rows = []
    for name in ("capacities_by_arc", "commodity_edges"):
        prop_time = common.best_of(lambda: getattr(data, name), repeat)
        value = getattr(data, name)
        blob = pickle.dumps(value, protocol=5)
        items = len(value)
        del value
        gc.collect()
        load_time = common.best_of(lambda: pickle.loads(blob), repeat)
        rows.append([name, items, prop_time, load_time, len(blob) / MB, prop_time / load_time])
        verdicts.at_most(f"property {name}: read / pickle.loads", prop_time / load_time, 1.0)
        del blob
        gc.collect()
    common.print_table(["property", "items", "property s", "pickle.loads s", "pickle MB", "ratio"], rows)
    if subset:
        common.note(f"run on {path.name}: the node lines and the first {e:,} arcs of the foundation instance "
                    f"(commodity_edges of all 8M arcs would be 80M tuples, about 10 GB twice over)")


def main() -> None:
    args = common.parse_args(__doc__.splitlines()[0],
                             lambda p: p.add_argument("--commodities", type=int, default=10))
    import quendix

    path = common.foundation_min(args.quick)
    k = args.commodities
    verdicts = common.Verdicts()
    small = common.head_of_min(path, 2_000)
    try:
        check_zeroing_equivalence(quendix, small)
        compare_speed(quendix, path, k, args.repeat, verdicts)
        measure_memory(path, k, verdicts)
        subset = not args.quick
        props = common.head_of_min(path, 1_000_000) if subset else path
        compare_properties(quendix, props, k, args.repeat, verdicts, subset)
    except BaseException as err:  # a core still missing shows up as an internal error
        if isinstance(err, KeyboardInterrupt):
            raise
        traceback.print_exc()
        common.note(f"generator benchmark stopped: {type(err).__name__}: {err}")
        verdicts.missing("generator", "all", "stopped, see above")
    verdicts.print()


if __name__ == "__main__":
    sys.exit(main())
