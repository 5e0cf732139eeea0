"""Keystream throughput of the seeded generator (ChaCha12) against numpy's
PCG64 `random_raw`, in the same run.

    python bench/bench_random.py [--quick] [--repeat N] [--chunk-mib M]

Both sides produce raw 64-bit values into a buffer of M MiB (default 1, so
that it stays in cache and the figure is the generator's, not the memory
bus's), best of N fills each (default 300, quick 50: short runs are what
survive a busy machine), in CPU seconds unless --wall is given, as in the
other benchmarks. Ours is measured by `random_throughput.cpp`,
compiled here with g++ -O2 against src/random: the generator's next_u64
and next_u32 one value per call, and the block function writing straight
into the buffer (all blocks in one call, and four blocks per call as the
generator refills; the best path this CPU has, the AVX2 path and the
baseline path). Target: generator next_u64 at least 0.5x numpy's rate.
"""

from __future__ import annotations

import json
import subprocess
import sys

import numpy as np

import common
from common import MB, MIB

DRIVER = common.BENCH / "random_throughput.cpp"
SOURCES = sorted((common.REPO / "src" / "random").glob("*.cpp")) + [common.REPO / "src" / "base" / "internal_error.cpp"]
HEADERS = sorted((common.REPO / "src" / "random").glob("*.h")) + [common.REPO / "src" / "base" / "internal_error.h"]


def build_driver() -> common.Path:
    """Compiles the driver unless it is newer than every source it uses."""
    binary = common.DATA / "random_throughput"
    inputs = [DRIVER, *SOURCES, *HEADERS]
    if binary.exists() and binary.stat().st_mtime >= max(p.stat().st_mtime for p in inputs):
        return binary
    binary.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(common.REPO / "src"), "-o", str(binary), str(DRIVER),
                    *map(str, SOURCES)], check=True)
    return binary


def numpy_seconds(values: int, repeat: int) -> float:
    """Best time of one random_raw(values) call. Allocation is part of
    numpy's call; at this size glibc serves it from the heap it reuses."""
    bit_generator = np.random.PCG64(42)
    best = float("inf")
    for _ in range(repeat):
        start = common.clock()
        out = bit_generator.random_raw(values)
        best = min(best, common.clock() - start)
        del out
    return best


def main() -> None:
    def extra(parser):
        parser.add_argument("--chunk-mib", type=float, default=1.0, help="buffer size per fill, MiB")

    args = common.parse_args("Seeded generator keystream vs numpy PCG64 random_raw", extra)
    repeat = args.repeat if args.repeat > 3 else (50 if args.quick else 300)
    values = int(args.chunk_mib * MIB) // 8 // 8 * 8
    chunk_bytes = values * 8
    common.note(f"{values:,} values ({chunk_bytes / MIB:g} MiB) per fill, best of {repeat}")

    binary = build_driver()
    # Alternate the two sides so that a change of load hits both.
    ours_runs, numpy_runs = [], []
    for _ in range(2):
        clock = "wall" if common.USE_WALL else "cpu"
        out = subprocess.run([str(binary), str(values), "1", str(repeat), clock], capture_output=True, text=True,
                             check=True)
        ours_runs.append(json.loads(out.stdout))
        numpy_runs.append(numpy_seconds(values, repeat))
    ours = {k: min(r[k] for r in ours_runs) for k in ours_runs[0] if k not in ("values", "fills", "checksum")}
    numpy_time = min(numpy_runs)

    def rate(seconds: float) -> float:
        return chunk_bytes / seconds / MB

    numpy_rate = rate(numpy_time)
    rows = [
        ("numpy PCG64 random_raw", numpy_rate, 1.0),
        ("generator next_u64", rate(ours["next_u64"]), rate(ours["next_u64"]) / numpy_rate),
        ("generator next_u32", rate(ours["next_u32"]), rate(ours["next_u32"]) / numpy_rate),
        ("block function, best path, one call", rate(ours["blocks"]), rate(ours["blocks"]) / numpy_rate),
        ("block function, best path, 4 blocks a call", rate(ours["blocks4"]), rate(ours["blocks4"]) / numpy_rate),
        ("block function, AVX2 path, one call", rate(ours["blocks_avx2"]), rate(ours["blocks_avx2"]) / numpy_rate),
        ("block function, AVX2 path, 4 blocks a call", rate(ours["blocks4_avx2"]),
         rate(ours["blocks4_avx2"]) / numpy_rate),
        ("block function, baseline path", rate(ours["blocks_baseline"]), rate(ours["blocks_baseline"]) / numpy_rate),
    ]
    common.heading("Raw 64-bit values into a buffer")
    common.print_table(["producer", "MB/s", "x numpy"], rows)
    common.note("paths this CPU lacks fall back to the next one down (AVX-512 -> AVX2 -> baseline)")

    verdicts = common.Verdicts()
    verdicts.at_least("generator next_u64 / numpy random_raw", rate(ours["next_u64"]) / numpy_rate, 0.5)
    verdicts.at_least("block function / numpy random_raw", rate(ours["blocks"]) / numpy_rate, 0.5)
    verdicts.print()


if __name__ == "__main__":
    main()
    sys.exit(0)
