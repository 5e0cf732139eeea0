"""Reading a DIMACS .min file: quendix.load_min_instance against LEMON's
readDimacsMin and GLPK's glp_read_mincost on the same file, with `wc -l` as
the floor; then each list property of the loaded instance against
pickle.loads of the same Python value.

    python bench/bench_min_reader.py [--quick] [--repeat N] [--skip-glpk]

Targets: load at least 10x faster than LEMON; peak memory at most 1.5x
LEMON's; every property read at most as long as pickle.loads (ratio <= 1).
Times are wall clock (the load uses every core), with the load average
measured before each row.
"""

from __future__ import annotations

import gc
import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import common
from common import MB, MIB

LOAD_CHILD = """
import json, time, quendix
clock = time.perf_counter if {wall} else time.process_time
start = clock()
instance = quendix.load_min_instance({path!r})
seconds = clock() - start
print(json.dumps({{"seconds": seconds}}))
"""

BASELINE_CHILD = """
import json, quendix
print(json.dumps({"seconds": 0.0}))
"""

PROPERTIES = ["edges", "arcs", "capacities", "supplies", "arc_indices"]


def measure_quendix(path: Path, repeat: int) -> tuple[float, int, int]:
    """Best load time, peak RSS of a child that loads the file, and the peak
    RSS of a child that only imports quendix."""
    best, peak = float("inf"), 0
    for _ in range(repeat):
        info, rss = common.run_python_child(LOAD_CHILD.format(path=str(path), wall=common.USE_WALL))
        best = min(best, info["seconds"])
        peak = max(peak, rss)
    _, baseline = common.run_python_child(BASELINE_CHILD)
    return best, peak, baseline


def measure_native(exe: Path, path: Path, empty: Path, repeat: int) -> tuple[float, int, int]:
    best, peak = float("inf"), 0
    for _ in range(repeat):
        out, rss, _ = common.run_child([str(exe), str(path)])
        best = min(best, json.loads(out)["seconds" if common.USE_WALL else "cpu_seconds"])
        peak = max(peak, rss)
    _, baseline, _ = common.run_child([str(exe), str(empty)])
    return best, peak, baseline


def build_peers(skip_glpk: bool) -> tuple[Path | None, Path | None, list[str]]:
    notes = []
    lemon = glpk = None
    if common.ensure_apt(["liblemon-dev"], "/usr/include/lemon/dimacs.h"):
        lemon = common.compile_cpp(common.BENCH / "lemon_read.cpp", common.DATA / "lemon_read")
    else:
        notes.append("liblemon-dev could not be installed: LEMON not measured")
    if skip_glpk:
        notes.append("GLPK skipped (--skip-glpk)")
    elif common.ensure_apt(["libglpk-dev"], "/usr/include/glpk.h"):
        glpk = common.compile_cpp(common.BENCH / "glpk_read.c", common.DATA / "glpk_read", libs=["-lglpk"], c=True)
    else:
        notes.append("libglpk-dev could not be installed: GLPK not measured")
    return lemon, glpk, notes


def wc_floor(path: Path, repeat: int) -> float:
    return common.best_of_command(["wc", "-l", str(path)], repeat)


def compare_load(path: Path, args, verdicts: common.Verdicts) -> None:
    size = common.file_mb(path)
    common.heading(f"load_min_instance vs LEMON / GLPK on {path.name} ({size:.0f} MB), best of {args.repeat}")
    empty = common.DATA / "empty.min"
    empty.write_text("p min 2 1\nn 1 1\nn 2 -1\na 1 2 0 1 1\n")
    lemon, glpk, notes = build_peers(args.skip_glpk)

    subprocess.run(["cat", str(path)], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    load_before = load_average()
    floor = wc_floor(path, args.repeat)
    rows = [["wc -l (floor)", floor, size / floor, float("nan"), float("nan"), float("nan"), load_before]]
    load_before = load_average()
    q_time, q_peak, q_base = measure_quendix(path, args.repeat)
    rows[0][5] = q_time / floor
    rows.append(["quendix.load_min_instance", q_time, size / q_time, q_peak / MIB, (q_peak - q_base) / MIB, 1.0,
                 load_before])
    peers = {}
    for name, exe in (("LEMON readDimacsMin", lemon), ("GLPK glp_read_mincost", glpk)):
        if exe is None:
            continue
        load_before = load_average()
        try:
            t, peak, base = measure_native(exe, path, empty, args.repeat)
        except RuntimeError as err:
            notes.append(f"{name} failed on this file: {err}")
            continue
        peers[name] = (t, peak, base)
        rows.append([name, t, size / t, peak / MIB, (peak - base) / MIB, q_time / t, load_before])
    common.print_table(["reader", "seconds", "MB/s", "peak RSS MiB", "above baseline MiB", "quendix time / this",
                        "load average before"], rows)
    note("wall clock: quendix reads a large file on all of the machine's cores")
    note(f"peak RSS is the child process's own maximum (GNU time); 'above baseline' subtracts the same "
         f"program run without the load (Python importing quendix: {q_base / MIB:.0f} MiB; a native "
         f"driver on a one-arc file)")
    note("times are measured inside each process around the read alone (quendix: the call; "
         "LEMON/GLPK: opening the file and the reader call); wc -l: the whole process; the file is in the "
         "page cache")
    note("LEMON keeps 64-bit lower/capacity/cost arc maps and a supply node map; GLPK doubles")
    for n in notes:
        note(n)

    if "LEMON readDimacsMin" in peers:
        l_time, l_peak, l_base = peers["LEMON readDimacsMin"]
        verdicts.at_least("load: LEMON time / quendix time", l_time / q_time, 10)
        verdicts.at_most("load: quendix peak RSS / LEMON peak RSS (above baselines)",
                         (q_peak - q_base) / (l_peak - l_base), 1.5)
        verdicts.rows.append(("  (same, whole processes)", q_peak / l_peak, "info", ""))
    else:
        verdicts.missing("load vs LEMON", ">= 10 / <= 1.5", "LEMON unavailable")


def plain_value(name: str, value):
    """The same Python value in picklable form. Edge objects cannot be
    pickled (the class has no constructor), so `edges` is compared with a
    list of the six fields as tuples: the same numbers in plain objects."""
    if name == "edges":
        return [(e.tail, e.head, e.low, e.up, e.cost, e.index) for e in value]
    return value


def compare_properties(path: Path, args, verdicts: common.Verdicts) -> None:
    import quendix

    common.heading(f"NetworkInstance properties vs pickle.loads (protocol 5) of the same value, "
                   f"best of {args.repeat}")
    instance = quendix.load_min_instance(str(path))
    rows = []
    for name in PROPERTIES:
        prop_time = common.best_of(lambda: getattr(instance, name), args.repeat)
        value = plain_value(name, getattr(instance, name))
        blob = pickle.dumps(value, protocol=5)
        count = len(value)
        del value
        gc.collect()
        load_time = common.best_of(lambda: pickle.loads(blob), args.repeat)
        rows.append([name, count, prop_time, load_time, len(blob) / MB, prop_time / load_time])
        verdicts.at_most(f"property {name}: read / pickle.loads", prop_time / load_time, 1.0)
        del blob
        gc.collect()
    common.print_table(["property", "items", "property s", "pickle.loads s", "pickle MB", "ratio"], rows)
    note("edges: Edge objects cannot be pickled; the peer unpickles a list of 6-tuples of the same fields")
    note("both sides run with the cyclic garbage collector enabled, as a user's program would")


def note(text: str) -> None:
    common.note(text)


def load_average() -> str:
    return ", ".join(f"{x:.2f}" for x in os.getloadavg())


def main() -> None:
    if "--wall" not in sys.argv:
        sys.argv.append("--wall")  # the load uses several threads: the clock on the wall
    args = common.parse_args(__doc__.splitlines()[0],
                             lambda p: p.add_argument("--skip-glpk", action="store_true",
                                                      help="leave GLPK out (it is the slowest peer)"))
    path = common.foundation_min(args.quick)
    verdicts = common.Verdicts()
    compare_load(path, args, verdicts)
    compare_properties(path, args, verdicts)
    verdicts.print()


if __name__ == "__main__":
    sys.exit(main())
