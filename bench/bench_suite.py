"""Suites in parallel: 8 instances of a 1M-arc file made with --jobs 1, --jobs 2 (thread and
process pools) and on a two-worker Dask LocalCluster.

Wall-clock seconds of the whole run (base file loads included), the variants taking turns in
rounds, best round of each, with the machine's load average before it. Targets: --jobs 2 at least 1.7x faster than
--jobs 1; the Dask cluster within 1.3x of --jobs 2.

    python bench/bench_suite.py [--quick] [--repeat N]   (N rounds, default 3; best of each)

With --scale it measures instead how a suite's bookkeeping grows with its size, each size
against one ten times smaller in the same run (linear: 10x; the targets allow 1.5x on top):
planning a `k` list of N values, `quendix suite` of N tiny files (--jobs 2; the manifest's
journal and its rewrites at a growing interval), and the peak memory of `quendix verify`
on those manifests.

    python bench/bench_suite.py --scale [--quick]   (quick: 300 and 3,000 files; else 5,000 and 50,000)
"""

from __future__ import annotations

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import common
from quendix_tools.suite.manifest import MAX_MANIFEST_BYTES
from quendix_tools.suite.runner import LOCAL_POOL

INSTANCES = 8
SUITE = """\
[suite]
base = "{base}"
k = 10
method = "beta-binomial"
seeds = "1-{instances}"
randomize_capacities = true
randomize_costs = true
zero_fraction = 0.1
"""

# One run of the suite in a fresh interpreter, so that no run finds the base file already
# loaded by an earlier one. Prints the wall-clock seconds of making the files.
RUN = """
import sys, time
from quendix_tools.suite.file import read_suite
from quendix_tools.suite.manifest import Manifest
from quendix_tools.suite.plan import plan
from quendix_tools.suite.runner import DaskPool, LocalPool, run_jobs
suite_path, out, where = sys.argv[1:4]
suite = read_suite(suite_path)
jobs = plan(suite)
started = time.perf_counter()
if where.startswith("dask:"):
    pool = DaskPool(where[5:])
else:
    kind, count = where.split(":")
    pool = LocalPool(int(count), kind)
outcome = run_jobs(jobs, out, Manifest(out, [j.name for j in jobs], suite.path, ""), pool)
assert outcome.made == len(jobs) and not outcome.failed, outcome
print(time.perf_counter() - started)
"""


def one_run(suite: Path, where: str, scratch: Path) -> tuple[float, str]:
    out = scratch / where.replace(":", "_").replace("/", "_")
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    result = subprocess.run([sys.executable, "-c", RUN, str(suite), str(out), where], capture_output=True,
                            text=True, check=True)
    shutil.rmtree(out, ignore_errors=True)
    return float(result.stdout.strip().splitlines()[-1]), load


def parallelism() -> float:
    """How much faster two threads hash 8 x 64 MB than one, right now: what the machine offers
    a two-way parallel job (2.0 on two idle cores; near 1.0 when other work takes the second)."""
    data = os.urandom(64 << 20)

    def hash_all(threads: int) -> float:
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda _: hashlib.sha256(data).digest(), range(8)))
        return time.perf_counter() - started

    return hash_all(1) / hash_all(2)


PLAN = """
import sys, time
from quendix_tools.suite.file import read_suite
from quendix_tools.suite.plan import plan
started = time.perf_counter()
jobs = plan(read_suite(sys.argv[1]))
print(time.perf_counter() - started)
"""


def scale(quick: bool) -> None:
    """Planning, making and verifying suites of N and 10 N files, each pair in the same run."""
    small = 300 if quick else 5_000
    scratch = Path(tempfile.mkdtemp(prefix="suite-scale-", dir=common.DATA))
    try:
        common.write_min_fast(scratch / "tiny.min", 20, 60)
        verdicts = common.Verdicts()
        rows = []
        plan_seconds = {}
        for count in (small, 10 * small):
            suite = scratch / f"k{count}.toml"
            values = ", ".join(map(str, range(1, count + 1)))
            suite.write_text(f'[suite]\nbase = "tiny.min"\nmethod = "spread"\nk = [{values}]\n')
            load = f"{os.getloadavg()[0]:.2f}"
            plan_seconds[count] = float(subprocess.run([sys.executable, "-c", PLAN, str(suite)], capture_output=True,
                                                       text=True, check=True).stdout.split()[-1])
            rows.append((f"plan a k list of {count}", f"{plan_seconds[count]:.2f}", "", load))
        made_seconds, verify_peak = {}, {}
        for count in (1, small, 10 * small):
            suite = scratch / f"s{count}.toml"
            suite.write_text(f'[suite]\nbase = "tiny.min"\nk = 2\nmethod = "spread"\nseeds = "1-{count}"\n')
            out = scratch / f"out{count}"
            load = f"{os.getloadavg()[0]:.2f}"
            _, peak, made_seconds[count] = common.run_child(
                [sys.executable, "-m", "quendix_cli", "suite", str(suite), "-o", str(out), "-j", "2"])
            manifest_mb = (out / "manifest.json").stat().st_size / 1e6
            rows.append((f"suite of {count} files", f"{made_seconds[count]:.1f}", f"{peak / 1e6:.0f}", load))
            load = f"{os.getloadavg()[0]:.2f}"
            _, verify_peak[count], seconds = common.run_child(
                [sys.executable, "-m", "quendix_cli", "verify", str(out / "manifest.json"), "-j", "2"])
            rows.append((f"verify of {count} files ({manifest_mb:.1f} MB manifest)", f"{seconds:.1f}",
                         f"{verify_peak[count] / 1e6:.0f}", load))
            shutil.rmtree(out)
        common.heading("a suite's bookkeeping against its size (wall clock, one run each)")
        common.print_table(["what", "wall s", "peak MB", "load before"], rows)
        big = 10 * small
        verdicts.at_most(f"plan k list {big} / {small}", plan_seconds[big] / plan_seconds[small], 15)
        verdicts.at_most(f"suite {big} files / {small}", made_seconds[big] / made_seconds[small], 15)
        # The interpreter and its imports are most of a small run's peak (the 1-file run); what
        # grows is the entries, a bounded number of bytes each if verify's memory is linear.
        per_entry = (verify_peak[big] - verify_peak[1]) / big
        common.note(f"verify's peak grows by {per_entry / 1e3:.1f} kB per entry ({verify_peak[1] / 1e6:.0f} MB for "
                    f"one file); a manifest is refused beyond {MAX_MANIFEST_BYTES >> 20} MiB")
        verdicts.at_most(f"verify peak growth per entry (kB), {big} files", per_entry / 1e3, 8)
        verdicts.print()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main() -> None:
    if "--wall" not in sys.argv:
        sys.argv.append("--wall")  # parallel runs are measured by the clock on the wall
    args = common.parse_args(__doc__.splitlines()[0],
                             lambda parser: parser.add_argument("--scale", action="store_true",
                                                                help="measure the growth with the suite's size"))
    if args.scale:
        common.DATA.mkdir(parents=True, exist_ok=True)
        scale(args.quick)
        return
    repeat = args.repeat
    arcs = 100_000 if args.quick else 1_000_000
    nodes = arcs // 8
    common.DATA.mkdir(parents=True, exist_ok=True)
    base = common.DATA / f"netgen_{nodes}n_{arcs}a.min"
    if not base.exists():
        common.write_min_fast(base, nodes, arcs)
    scratch = Path(tempfile.mkdtemp(prefix="suite-bench-", dir=common.DATA))
    try:
        suite = scratch / "bench.toml"
        suite.write_text(SUITE.format(base=base, instances=INSTANCES))
        common.heading(f"{INSTANCES} instances of {base.name} (K = 10, beta-binomial, randomized, zeroing), "
                       f"wall clock, best of {repeat} rounds")
        from distributed import Client, LocalCluster

        started = time.perf_counter()
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
                Client(cluster) as client:
            common.note(f"LocalCluster with 2 workers started in {time.perf_counter() - started:.1f} s (not counted)")
            runs = {f"{LOCAL_POOL}:1": "--jobs 1", "threads:2": "--jobs 2, threads",
                    "processes:2": "--jobs 2, processes",
                    f"dask:{cluster.scheduler_address}": "Dask LocalCluster, 2 workers"}
            # Rounds run every variant once in turn, so that a change in the machine's load
            # weighs on all of them alike.
            measured: dict[str, list[tuple[float, str]]] = {where: [] for where in runs}
            offered: list[float] = []
            for _ in range(repeat):
                offered.append(parallelism())
                for where in runs:
                    if where.startswith("dask:"):
                        client.restart()  # fresh workers: none keeps the base network from an earlier round
                    measured[where].append(one_run(suite, where, scratch))
        best = {where: min(times) for where, times in measured.items()}
        common.print_table(["run", "wall s", "load average before", "all rounds"],
                           [(runs[where], seconds, load, " ".join(f"{t:.1f}" for t, _ in measured[where]))
                            for where, (seconds, load) in best.items()])
        figures = {where.split(":")[0] if where.startswith("dask:") else where: seconds
                   for where, (seconds, _) in best.items()}
        common.note("two-thread speed-up of SHA-256 hashing (hashlib) in each round, the machine's parallelism "
                    "at the time: " + " ".join(f"{x:.2f}" for x in offered))
        jobs2 = figures[f"{LOCAL_POOL}:2"]
        offered_median = sorted(offered)[len(offered) // 2]
        common.note(f"--jobs 2 speed-up against what the machine offered (median hashing speed-up "
                    f"{offered_median:.2f}): {figures[f'{LOCAL_POOL}:1'] / jobs2 / offered_median:.2f}")
        common.note(f"--jobs runs on {LOCAL_POOL}; threads/processes at 2 jobs: "
                    f"{figures['threads:2'] / figures['processes:2']:.2f}")
        verdicts = common.Verdicts()
        verdicts.at_least(f"--jobs 1 / --jobs 2 ({LOCAL_POOL})", figures[f"{LOCAL_POOL}:1"] / jobs2, 1.7)
        verdicts.at_most(f"Dask 2 workers / --jobs 2 ({LOCAL_POOL})", figures["dask"] / jobs2, 1.3)
        verdicts.print()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
