"""The command line against the library calls it is made of, on the 8M-arc file.

1. `quendix generate big.min -k 10 --method beta-binomial --randomize-capacities
   --randomize-costs --zero-fraction 0.1 --seed 7 -o ...`: wall clock at most 1.10x the sum of
   load_min_instance + generate_multi_commodity_data + save_multi_commodity_instance measured
   through the API in a fresh interpreter of the same run, peak memory at most 1.25x.
2. `quendix info` on the file it wrote: at most 1.15x load_multi_commodity_instance alone in a
   fresh interpreter (and `quendix plot` on it, timed without a target).
3. `quendix generate --seeds 1-4` on a 1M-arc file: --jobs 2 at least 1.7x faster than --jobs 1.

Each run of 1 writes a new file: the previous run's output is removed before it, untimed, and
the removal printed apart. On this machine's file system (mounted with discard) removing a 712
MB file that was flushed to the device waits about 0.7 s for the device to discard its blocks,
and a rename over it pays that; the API's previous file never reached the device and goes in
0.1 s. Over an existing file the command is slower by that removal, which is not its own work.

Every figure is wall-clock seconds (the command line runs its input checks on a second
thread) with the machine's load average before the run; peak memory comes from GNU time around
each child. The API and command-line runs of 1 and 2 alternate in pairs, so that a change in
the machine's load falls on both; each pair's ratio is printed, and the verdict takes the
median of the pairs' ratios (the ratio of the best runs is printed beside it).

With ``--peer PYTHON`` each pair becomes a triple: the command line of another checkout's
interpreter (``/work/main/.venv/bin/python``: the code before a change) runs after this one's,
so that before and after are measured under the same load; its ratio against the same API run
is printed beside this one's.

    python bench/bench_cli.py [--quick] [--repeat N] [--only-generate | --only-info] [--peer PYTHON]
"""

from __future__ import annotations

import json
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import common

GENERATE_TARGET = 1.10
INFO_TARGET = 1.15
GENERATE_OPTIONS = ["-k", "10", "--method", "beta-binomial", "--randomize-capacities", "--randomize-costs",
                    "--zero-fraction", "0.1", "--seed", "7"]

# The module's arguments that GENERATE_OPTIONS stand for (K = 10, method 2: beta-binomial).
API_SETTINGS = {"method": 2, "randomize_caps": True, "randomize_costs": True, "cap_zero": True,
                "cap_zero_param": 0.1, "seed": 7}
API_GENERATE = f"""
import json, sys, time
import quendix
source, output = sys.argv[1:3]
t0 = time.perf_counter()
instance = quendix.load_min_instance(source)
t1 = time.perf_counter()
data = quendix.generate_multi_commodity_data(instance, 10, **{API_SETTINGS!r})
t2 = time.perf_counter()
quendix.save_multi_commodity_instance(output, instance, data)
t3 = time.perf_counter()
print(json.dumps({{"load": t1 - t0, "generate": t2 - t1, "save": t3 - t2}}))
"""

API_READ = """
import json, sys, time
import quendix
t0 = time.perf_counter()
quendix.load_multi_commodity_instance(sys.argv[1])
print(json.dumps({"read": time.perf_counter() - t0}))
"""


def load() -> str:
    return ", ".join(f"{x:.2f}" for x in os.getloadavg())


# Another interpreter whose command line runs beside this one's (--peer), or None.
PEER: str | None = None


def cli(*args: str, python: str | None = None) -> list[str]:
    return [python or sys.executable, "-m", "quendix_cli", *args]


def best(runs: list[tuple[float, int, str]]) -> tuple[float, int, str]:
    return min(runs, key=lambda run: run[0])


def run_api(code: str, *args: str) -> tuple[float, int, str, dict[str, float]]:
    before = load()
    stdout, peak, _ = common.run_child([sys.executable, "-c", code, *args])
    parts = json.loads(stdout.strip().splitlines()[-1])
    return sum(parts.values()), peak, before, parts


def children_cpu() -> float:
    import resource

    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_cli(*args: str, python: str | None = None) -> tuple[float, int, str]:
    before = load()
    cpu = children_cpu()
    _, peak, wall = common.run_child(cli(*args, python=python))
    CPU_SECONDS[args] = children_cpu() - cpu
    return wall, peak, before


# CPU seconds (user + system) of each command-line run: against the wall clock it shows how
# much the threads overlapped, or how much the machine's other work held them back.
CPU_SECONDS: dict[tuple[str, ...], float] = {}


def removed(path: str, seconds: list[float]) -> None:
    """Removes the previous run's output, its time added to ``seconds``."""
    if os.path.exists(path):
        start = time.perf_counter()
        os.unlink(path)
        seconds.append(time.perf_counter() - start)


def generate_road(big: Path, scratch: Path, repeat: int, verdicts: common.Verdicts) -> str:
    """Section 1; returns the file the command line wrote."""
    api_file, cli_file = str(scratch / "api.mcf"), str(scratch / "cli.mcf")
    common.heading(f"generate on {big.name} ({common.file_mb(big):.0f} MB), K = 10, {repeat} alternating runs")
    api_runs, cli_runs, rows = [], [], []
    api_removals: list[float] = []
    cli_removals: list[float] = []
    peer_ratios: list[float] = []
    for _ in range(repeat):
        removed(api_file, api_removals)
        api_runs.append(run_api(API_GENERATE, str(big), api_file))
        removed(cli_file, cli_removals)
        cli_runs.append(run_cli("generate", str(big), *GENERATE_OPTIONS, "-o", cli_file))
        (api_seconds, _, api_load, parts), (cli_seconds, _, cli_load) = api_runs[-1], cli_runs[-1]
        rows.append(("API: " + ", ".join(f"{k} {v:.2f}" for k, v in parts.items()), api_seconds, "", api_load))
        rows.append(("quendix generate", cli_seconds, f"{cli_seconds / api_seconds:.3f}", cli_load))
        if PEER is not None:
            removed(cli_file, cli_removals)
            peer_seconds, _, peer_load = run_cli("generate", str(big), *GENERATE_OPTIONS, "-o", cli_file, python=PEER)
            peer_ratios.append(peer_seconds / api_seconds)
            rows.append(("quendix generate (peer)", peer_seconds, f"{peer_ratios[-1]:.3f}", peer_load))
    common.print_table(["run", "wall s", "CLI / API", "load average before"], rows)
    api_seconds, api_peak, _, _ = min(api_runs, key=lambda run: run[0])
    cli_seconds, cli_peak, _ = best(cli_runs)
    common.note(f"best runs: API {api_seconds:.2f} s, peak {api_peak / common.MB:.0f} MB; quendix generate "
                f"{cli_seconds:.2f} s, peak {cli_peak / common.MB:.0f} MB; CPU of the last CLI run "
                f"{list(CPU_SECONDS.values())[-1]:.2f} s")
    ratio = statistics.median(cli[0] / api[0] for api, cli in zip(api_runs, cli_runs))
    common.note(f"ratio of the best runs {cli_seconds / api_seconds:.3f}; median of the pairs' ratios (a change of "
                f"load between pairs falls out): {ratio:.3f}")
    if peer_ratios:
        common.note(f"peer ({PEER}): median of its ratios {statistics.median(peer_ratios):.3f}")
    common.note(f"same bytes as the API: {Path(api_file).read_bytes() == Path(cli_file).read_bytes()}")
    if cli_removals:
        common.note(f"removing the previous output before a run (not timed): the command's, flushed to the device, "
                    f"{statistics.median(cli_removals):.2f} s; the API's {statistics.median(api_removals):.2f} s "
                    f"(medians, load {load()})")
    os.unlink(api_file)
    verdicts.at_most("generate wall / API sum (median of pairs)", ratio, GENERATE_TARGET)
    verdicts.at_most("generate peak / API peak", cli_peak / api_peak, 1.25)
    return cli_file


def info_road(mcf: Path, repeat: int, verdicts: common.Verdicts) -> None:
    """Section 2, in alternating pairs as section 1."""
    common.heading(f"info on {mcf.name} ({common.file_mb(mcf):.0f} MB), {repeat} alternating runs")
    rows, ratios, api_runs, cli_runs = [], [], [], []
    peer_ratios: list[float] = []
    for _ in range(repeat):
        api_seconds, api_peak, api_load, _ = run_api(API_READ, str(mcf))
        cli_seconds, cli_peak, cli_load = run_cli("info", str(mcf))
        api_runs.append(api_seconds)
        cli_runs.append(cli_seconds)
        ratios.append(cli_seconds / api_seconds)
        rows.append(("API: load_multi_commodity_instance", api_seconds, api_peak / common.MB, "", api_load))
        rows.append(("quendix info", cli_seconds, cli_peak / common.MB, f"{ratios[-1]:.3f}", cli_load))
        if PEER is not None:
            peer_seconds, peer_peak, peer_load = run_cli("info", str(mcf), python=PEER)
            peer_ratios.append(peer_seconds / api_seconds)
            rows.append(("quendix info (peer)", peer_seconds, peer_peak / common.MB, f"{peer_ratios[-1]:.3f}",
                         peer_load))
    common.print_table(["run", "wall s", "peak MB", "CLI / API", "load average before"], rows)
    ratio = statistics.median(ratios)
    common.note(f"best runs: API {min(api_runs):.2f} s, quendix info {min(cli_runs):.2f} s (ratio "
                f"{min(cli_runs) / min(api_runs):.3f}); CPU of the last info run {list(CPU_SECONDS.values())[-1]:.2f} s; "
                f"median of the pairs' ratios {ratio:.3f}")
    if peer_ratios:
        common.note(f"peer ({PEER}): median of its ratios {statistics.median(peer_ratios):.3f}")
    verdicts.at_most("info wall / load_multi_commodity_instance (median of pairs)", ratio, INFO_TARGET)


SURVEY = """
import json, resource, sys, time
from quendix_tools import _native
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
start, used = time.perf_counter(), cpu()
_native.survey_lines(sys.argv[1])
print(json.dumps({"wall": time.perf_counter() - start, "cpu": cpu() - used}))
"""


def survey_road(paths: list[Path], repeat: int) -> None:
    """The line survey alone (what generate runs beside the generator and info beside the
    reader), CPU seconds of all its threads and wall; with --peer, the peer's survey in the
    same run, alternating. No target: the commands' ratios above are the targets."""
    common.heading(f"line survey, best of {repeat}" + (", alternating with the peer's" if PEER else ""))
    rows = []
    for path in paths:
        runs: dict[str, list[dict[str, float]]] = {"this checkout": [], "peer": []}
        for _ in range(repeat):
            for name, python in (("this checkout", sys.executable), ("peer", PEER)):
                if python is None:
                    continue
                stdout, _, _ = common.run_child([python, "-c", SURVEY, str(path)])
                runs[name].append(json.loads(stdout.strip().splitlines()[-1]))
        for name, found in runs.items():
            if found:
                rows.append((f"{path.name} ({common.file_mb(path):.0f} MB)", name, min(r["cpu"] for r in found),
                             min(r["wall"] for r in found), load()))
    common.print_table(["file", "survey of", "CPU s", "wall s", "load average after"], rows)


def add_options(parser: Any) -> None:
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--only-generate", action="store_true", help="run only the generate figures (section 1)")
    only.add_argument("--only-survey", action="store_true",
                      help="run only the line survey of the .min and of the info file (CPU and wall, no target)")
    only.add_argument("--only-info", action="store_true",
                      help="run only the info figures (section 2), on a K = 10 file written once into bench/data")
    parser.add_argument("--peer", metavar="PYTHON",
                        help="also run the command line of this interpreter (another checkout) in every pair")


def main() -> None:
    if "--wall" not in sys.argv:
        sys.argv.append("--wall")
    args = common.parse_args(__doc__.splitlines()[0], add_options)
    repeat = args.repeat
    global PEER
    PEER = args.peer
    big = common.foundation_min(args.quick)
    scratch = Path(tempfile.mkdtemp(prefix="cli-bench-", dir=common.DATA))
    verdicts = common.Verdicts()
    try:
        if args.only_survey:
            survey_road([big, common.generated_file(big, 10, API_SETTINGS, "_cli")], repeat)
            return
        if args.only_info:
            info_road(common.generated_file(big, 10, API_SETTINGS, "_cli"), repeat, verdicts)
            verdicts.print()
            return
        cli_file = generate_road(big, scratch, repeat, verdicts)
        if args.only_generate:
            verdicts.print()
            return

        info_road(Path(cli_file), repeat, verdicts)
        plot_seconds, plot_peak, plot_load = run_cli("plot", cli_file, "-o", str(scratch / "big.png"))
        common.note(f"quendix plot on the same file (no target; lists would take minutes): {plot_seconds:.1f} s, "
                    f"peak {plot_peak / common.MB:.0f} MB, load average before {plot_load}")

        arcs = 100_000 if args.quick else 1_000_000
        nodes = arcs // 8
        medium = common.DATA / f"netgen_{nodes}n_{arcs}a.min"
        if not medium.exists():
            common.write_min_fast(medium, nodes, arcs)
        common.heading(f"generate --seeds 1-4 on {medium.name}, K = 10 as above, best of {repeat}")
        rows = []
        figures = {}
        for jobs in (1, 2):
            out = scratch / f"jobs{jobs}"
            out.mkdir()
            seconds, peak, before = best([run_cli("generate", str(medium), *GENERATE_OPTIONS[:-2], "--seeds", "1-4",
                                                  "--jobs", str(jobs), "-o", str(out / "i.mcf"))
                                          for _ in range(repeat)])
            figures[jobs] = seconds
            cpu = list(CPU_SECONDS.values())[-1]
            rows.append((f"--jobs {jobs}", seconds, cpu, peak / common.MB, before))
        common.print_table(["run", "wall s", "CPU s (last run)", "peak MB", "load average before"], rows)
        same = all((scratch / "jobs1" / f"i_s{s}.mcf").read_bytes() == (scratch / "jobs2" / f"i_s{s}.mcf").read_bytes()
                   for s in range(1, 5))
        common.note(f"same bytes with --jobs 1 and 2: {same}")
        verdicts.at_least("--jobs 1 / --jobs 2", figures[1] / figures[2], 1.7)
        verdicts.print()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
