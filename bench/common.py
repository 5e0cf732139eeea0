"""Helpers shared by the benchmarks: timing, peak memory of child processes,
the instance files they run on, and the printed tables.

Every benchmark compares quendix with a peer measured in the same run and
prints the ratio next to its target. A missed target is reported, never
turned into a failing exit status.
"""

from __future__ import annotations

import ctypes
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Iterable, Sequence

import numpy as np

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
DATA = BENCH / "data"

MB = 1_000_000
MIB = 1 << 20

# Sizes of the foundation instance: full runs and --quick smoke runs.
FULL_NODES, FULL_ARCS = 1_000_000, 8_000_000
QUICK_NODES, QUICK_ARCS = 50_000, 400_000


# --------------------------------------------------------------------------
# Command line and output


def generated_file(source: Path, commodities: int, settings: dict[str, Any], tag: str = "") -> Path:
    """`source` made multi-commodity with `settings` (the module's keyword arguments), written
    once into DATA under a name that says K and `tag`; later runs reuse the file."""
    import quendix

    path = DATA / f"{source.stem}_k{commodities}{tag}.mcf"
    if not path.exists():
        instance = quendix.load_min_instance(str(source))
        data = quendix.generate_multi_commodity_data(instance, commodities, **settings)
        quendix.save_multi_commodity_instance(str(path.with_suffix(".tmp")), instance, data)
        path.with_suffix(".tmp").replace(path)
    return path


def parse_args(description: str, extra: Callable[[Any], None] | None = None) -> Any:
    import argparse

    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    parser.add_argument("--repeat", type=int, default=None, help="best of N (default 3, quick 2)")
    parser.add_argument("--wall", action="store_true", help="time in wall-clock seconds instead of CPU seconds")
    if extra is not None:
        extra(parser)
    args = parser.parse_args()
    if args.repeat is None:
        args.repeat = 2 if args.quick else 3
    global USE_WALL
    USE_WALL = args.wall
    print_context(description, args.quick)
    return args


def print_context(title: str, quick: bool) -> None:
    """What the figures were measured on: a busy machine shows in the load."""
    commit = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%h %s"], capture_output=True,
                            text=True).stdout.strip()
    try:
        import quendix

        built = time.strftime("%Y-%m-%d %H:%M", time.localtime(Path(quendix.__file__).stat().st_mtime))
        where = f"{quendix.__file__} (built {built})"
    except ImportError as err:
        where = f"not importable ({err})"
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(title)
    print(f"  {'quick run' if quick else 'full run'}; python {sys.version.split()[0]}, numpy {np.__version__}, "
          f"quendix {where}; repo at {commit}")
    print(f"  {os.cpu_count()} CPUs, load average {load} (other work on the machine skews the figures)")
    print(f"  times are {timer_name()} of the measured process, best of N")
    sys.stdout.flush()


def heading(text: str) -> None:
    print()
    print(text)
    print("-" * len(text))
    sys.stdout.flush()


def note(text: str) -> None:
    print(f"  note: {text}")
    sys.stdout.flush()


def print_table(headers: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    rows = [[_cell(c) for c in row] for row in rows]
    widths = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h) for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(headers, widths)))
    print(line)
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
    sys.stdout.flush()


def _cell(value: Any) -> str:
    if isinstance(value, float):
        if value != value:
            return "n/a"
        if abs(value) >= 100:
            return f"{value:,.0f}"
        if abs(value) >= 10:
            return f"{value:.1f}"
        return f"{value:.3f}"
    return str(value)


class Verdicts:
    """Collects target checks and prints them as the closing table."""

    def __init__(self) -> None:
        self.rows: list[tuple[str, float, str, str]] = []

    def at_least(self, what: str, ratio: float, target: float) -> None:
        met = ratio == ratio and ratio >= target
        self.rows.append((what, ratio, f">= {target:g}", "yes" if met else "NO"))

    def at_most(self, what: str, ratio: float, target: float) -> None:
        met = ratio == ratio and ratio <= target
        self.rows.append((what, ratio, f"<= {target:g}", "yes" if met else "NO"))

    def missing(self, what: str, target: str, why: str) -> None:
        self.rows.append((what, float("nan"), target, f"not measured ({why})"))

    def print(self) -> None:
        heading("Targets")
        print_table(["check", "ratio", "target", "met"], self.rows)


# --------------------------------------------------------------------------
# Timing and memory


# Times are CPU seconds (user + system) of the measured process unless
# --wall is given: the machine is shared, and CPU time is far less disturbed
# by other work than wall time. Every job measured here is single-threaded.
USE_WALL = False


def clock() -> float:
    return time.perf_counter() if USE_WALL else time.process_time()


def children_clock() -> float:
    """The same clock for finished child processes."""
    if USE_WALL:
        return time.perf_counter()
    import resource

    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timer_name() -> str:
    return "wall-clock seconds" if USE_WALL else "CPU seconds (user + system)"


def best_of(fn: Callable[[], Any], repeat: int, cleanup: Callable[[Any], None] | None = None) -> float:
    """Best time of `repeat` calls of fn, in seconds. The result of each
    call is dropped (or handed to cleanup) outside the timed region."""
    best = float("inf")
    for _ in range(repeat):
        start = clock()
        result = fn()
        elapsed = clock() - start
        best = min(best, elapsed)
        if cleanup is not None:
            cleanup(result)
        del result
        gc.collect()
    return best


def best_of_command(argv: Sequence[str], repeat: int) -> float:
    """Best time of `repeat` runs of a command (its own CPU time, or wall)."""
    best = float("inf")
    for _ in range(repeat):
        start = children_clock()
        subprocess.run(list(argv), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, children_clock() - start)
    return best


def rss_now() -> int:
    """Current resident set size of this process, in bytes."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_self() -> int:
    """Peak resident set size of this process so far, in bytes."""
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def malloc_trim() -> None:
    """Hands freed heap memory back to the system so that RSS shows what is
    still held rather than what the allocator keeps cached."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass


def run_child(argv: Sequence[str], env: dict[str, str] | None = None) -> tuple[str, int, float]:
    """Runs a command to its end; returns its stdout, its peak RSS in bytes
    and the wall time.

    The peak comes from GNU time, which starts the command from its own
    small process: a child forked straight from this interpreter would
    inherit this process's RSS high-water mark (Linux keeps it across exec),
    so a big parent would inflate every child's figure.
    """
    if not ensure_apt(["time"], "/usr/bin/time"):
        raise RuntimeError("GNU time (/usr/bin/time) is needed to measure a child's peak RSS")
    with tempfile.NamedTemporaryFile(mode="r") as rss_file, tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file.name, *argv], stdout=out,
                              stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
        out.seek(0)
        stdout = out.read().decode()
        peak_kib = rss_file.read().strip().splitlines()
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {proc.returncode}: {proc.stderr.decode()[-2000:]}")
    return stdout, int(peak_kib[-1]) * 1024, wall


def run_python_child(code: str) -> tuple[dict, int]:
    """Runs Python code in a fresh interpreter (this one's executable); the
    code prints one JSON object as its last line. Returns it and the peak RSS."""
    stdout, peak, _ = run_child([sys.executable, "-c", code])
    return json.loads(stdout.strip().splitlines()[-1]), peak


# --------------------------------------------------------------------------
# System packages for the peers


def ensure_apt(packages: Sequence[str], marker: str) -> bool:
    """Installs Debian packages unless `marker` (a file they provide) exists.
    Returns whether the marker is there afterwards."""
    if Path(marker).exists():
        return True
    cmd = ["apt-get", "install", "-y", "-qq", *packages]
    if os.geteuid() != 0 and shutil.which("sudo"):
        cmd = ["sudo", *cmd]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    ok = subprocess.run(cmd, env=env, capture_output=True).returncode == 0
    if not ok:
        update = ["apt-get", "update", "-qq"]
        if cmd[0] == "sudo":
            update = ["sudo", *update]
        subprocess.run(update, env=env, capture_output=True)
        subprocess.run(cmd, env=env, capture_output=True)
    return Path(marker).exists()


def compile_cpp(source: Path, output: Path, libs: Sequence[str] = (), c: bool = False) -> Path:
    """Compiles a peer driver with -O2 unless the binary is newer than its source."""
    if output.exists() and output.stat().st_mtime >= source.stat().st_mtime:
        return output
    output.parent.mkdir(parents=True, exist_ok=True)
    compiler = ["gcc", "-std=c11"] if c else ["g++", "-std=c++17"]
    subprocess.run([*compiler, "-O2", "-o", str(output), str(source), *libs], check=True)
    return output


# --------------------------------------------------------------------------
# Fast text rendering of integer columns


def _digit_block(values: np.ndarray, width: int | None = None) -> np.ndarray:
    """Decimal digits of signed integers as a (n, width) byte matrix, right
    aligned; unused leading positions hold 0, which render() drops."""
    values = np.asarray(values, dtype=np.int64)
    negative = values < 0
    magnitude = np.abs(values)
    if width is None:
        width = len(str(int(magnitude.max()))) if magnitude.size else 1
    powers = 10 ** np.arange(width - 1, -1, -1, dtype=np.int64)
    digits = (magnitude[:, None] // powers) % 10
    used = magnitude[:, None] >= powers
    used[:, -1] = True
    block = np.where(used, digits + 48, 0).astype(np.uint8)
    if negative.any():
        sign = np.where(negative, ord("-"), 0).astype(np.uint8)[:, None]
        # A sign goes just before the first digit; since padding is dropped
        # anyway, putting it in front of the whole block is equivalent.
        block = np.concatenate([sign, block], axis=1)
    return block


def render(rows: int, parts: Sequence[bytes | np.ndarray]) -> bytes:
    """Renders `rows` text lines; each part is either a literal (the same
    bytes on every line) or an int64 column of `rows` values."""
    blocks = []
    for part in parts:
        if isinstance(part, (bytes, bytearray)):
            blocks.append(np.broadcast_to(np.frombuffer(bytes(part), dtype=np.uint8), (rows, len(part))))
        else:
            blocks.append(_digit_block(part))
    matrix = np.concatenate(blocks, axis=1).ravel()
    return matrix[matrix != 0].tobytes()


# --------------------------------------------------------------------------
# Instances


def balanced_supplies(rng: np.random.Generator, count: int, nonzero_share: float,
                      max_magnitude: int) -> np.ndarray:
    """Net supplies of `count` nodes that sum to zero: half of the non-zero
    nodes are supply nodes with magnitudes uniform in 1..max_magnitude, the
    other half demand nodes sharing the same total (each at least 1), the
    rest transit nodes with supply 0. Non-zero nodes are placed at random."""
    nonzero = max(2, int(count * nonzero_share)) & ~1
    sources = nonzero // 2
    sinks = nonzero - sources
    supply = rng.integers(1, max_magnitude, size=sources, endpoint=True)
    total = int(supply.sum())
    demand = 1 + rng.multinomial(total - sinks, np.full(sinks, 1.0 / sinks))
    values = np.zeros(count, dtype=np.int64)
    where = rng.permutation(count)[:nonzero]
    values[where[:sources]] = supply
    values[where[sources:]] = -demand
    assert values.sum() == 0
    return values


def write_min_fast(path: Path, nodes: int, arcs: int, seed: int = 1, supply_share: float = 0.10,
                   parallel_share: float = 0.03, chunk: int = 1_000_000) -> None:
    """Writes a random NETGEN-shaped .min file with numpy: a node line for
    each supply or demand node (supply_share of the nodes, magnitudes up to
    20000, summing to zero) in ascending id, then `arcs` random arc lines
    "a tail head 0 cap cost" (cap 1..1000, cost 1..100, no self-loops) of
    which about parallel_share repeat the (tail, head) of an earlier arc."""
    rng = np.random.default_rng(seed)
    supplies = balanced_supplies(rng, nodes, supply_share, 20_000)
    tail = rng.integers(1, nodes, size=arcs, endpoint=True)
    head = rng.integers(1, nodes - 1, size=arcs, endpoint=True)
    head += head >= tail
    repeat = np.flatnonzero(rng.random(arcs) < parallel_share)
    repeat = repeat[repeat > 0]
    source = (rng.random(repeat.size) * repeat).astype(np.int64)
    # A repeated arc may copy one that is itself a repeat; a few passes
    # resolve such chains (their depth is geometric in parallel_share).
    for _ in range(6):
        tail[repeat] = tail[source]
        head[repeat] = head[source]
    cap = rng.integers(1, 1000, size=arcs, endpoint=True)
    cost = rng.integers(1, 100, size=arcs, endpoint=True)

    tmp = path.with_suffix(".tmp")
    with open(tmp, "wb") as out:
        out.write(f"c quendix benchmark instance: {nodes} nodes, {arcs} arcs, seed {seed}\n"
                  f"p min {nodes} {arcs}\n".encode())
        ids = np.flatnonzero(supplies) + 1
        for lo in range(0, ids.size, chunk):
            part = ids[lo:lo + chunk]
            out.write(render(part.size, [b"n ", part, b" ", supplies[part - 1], b"\n"]))
        for lo in range(0, arcs, chunk):
            hi = min(arcs, lo + chunk)
            out.write(render(hi - lo, [b"a ", tail[lo:hi], b" ", head[lo:hi], b" 0 ", cap[lo:hi], b" ",
                                       cost[lo:hi], b"\n"]))
    tmp.replace(path)


def foundation_min(quick: bool) -> Path:
    """The instance every benchmark starts from, written once into bench/data."""
    nodes, arcs = (QUICK_NODES, QUICK_ARCS) if quick else (FULL_NODES, FULL_ARCS)
    path = DATA / f"netgen_{nodes}n_{arcs}a.min"
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        start = time.perf_counter()
        write_min_fast(path, nodes, arcs)
        print(f"  wrote {path.relative_to(REPO)} ({path.stat().st_size / MB:.0f} MB) "
              f"in {time.perf_counter() - start:.1f} s")
    return path


def head_of_min(source: Path, arcs: int) -> Path:
    """A copy of `source` that keeps every node line and only its first
    `arcs` arc lines (the problem line says so): a true subset of the
    foundation instance for the benchmarks that need Python values of it."""
    path = DATA / f"{source.stem}_head{arcs}.min"
    if path.exists():
        return path
    tmp = path.with_suffix(".tmp")
    kept = 0
    with open(source, "rb") as src, open(tmp, "wb") as out:
        for line in src:
            if line.startswith(b"p "):
                fields = line.split()
                line = b"p min %s %d\n" % (fields[2], arcs)
            elif line.startswith(b"a "):
                if kept == arcs:
                    break
                kept += 1
            out.write(line)
    tmp.replace(path)
    return path


def file_mb(path: Path) -> float:
    return path.stat().st_size / MB


def drop_value(value: Any) -> None:
    del value
    gc.collect()
