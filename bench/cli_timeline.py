"""Where the time of `quendix generate` or `quendix info` goes: a timeline of its phases.

Runs the command in a child interpreter that wraps the module's calls, the line survey, the
summaries and the flushes, and prints when each started and ended on which thread, in seconds
from the process's start (interpreter start-up included), then the API's calls for the same
work in a fresh interpreter of the same run. Wall clock, with the load average beside it: on a
busy machine the phases stretch, so read them against the API's figures of the same run.

    python bench/cli_timeline.py generate [--min FILE]
    python bench/cli_timeline.py info [--mcf FILE]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import common
from bench_cli import API_GENERATE, API_READ, GENERATE_OPTIONS

# Runs in the child: argv[1:] are the command's arguments.
WRAPPER = r"""
import functools, json, os, sys, threading, time

def since_start():
    # The process's start from /proc (10 ms ticks): interpreter start-up counts too.
    ticks = os.sysconf("SC_CLK_TCK")
    started = int(open("/proc/self/stat").read().rsplit(")", 1)[1].split()[19]) / ticks
    return float(open("/proc/uptime").read().split()[0]) - started

ORIGIN = time.perf_counter() - since_start()
events = []

def wrap(owner, name, label):
    function = getattr(owner, name)

    @functools.wraps(function)
    def timed(*args, **kwargs):
        start, cpu = time.perf_counter(), time.process_time()
        try:
            return function(*args, **kwargs)
        finally:
            events.append((start - ORIGIN, time.perf_counter() - ORIGIN, threading.current_thread().name, label,
                           time.process_time() - cpu))

    setattr(owner, name, timed)

import quendix
events.append((0.0, time.perf_counter() - ORIGIN, "MainThread", "start-up and import quendix", time.process_time()))
for name in ("load_min_instance", "generate_multi_commodity_data", "save_multi_commodity_instance",
             "load_multi_commodity_instance"):
    wrap(quendix, name, name)
wrap(os, "replace", "rename")

# The companion's calls are wrapped when the command imports their modules, so that the wrapping
# imports nothing earlier than the command would (numpy above all).
WRAPPED = {
    "quendix_tools._native": [("survey_lines", "line survey"), ("heterogeneity", "heterogeneity"),
                              ("capacity_counts", "capacity counts (closed, parallel, LP columns)")],
    "quendix_tools.atomic": [("_sync_file", "fsync")],
    "quendix_tools.survey": [("check_min", "input checks (.min)"),
                             ("check_multi_commodity", "input checks (multi-commodity)")],
    "quendix_tools.generation.batch": [("prepare", "prepare the run")],
    "quendix_cli.info": [("multi_commodity_summary", "summary (multi-commodity)"), ("render", "render"),
                         ("commodity_figures", "per-commodity figures")],
}


class WrapOnImport:
    def find_spec(self, name, path=None, target=None):
        if name not in WRAPPED:
            return None
        import importlib.machinery

        spec = importlib.machinery.PathFinder.find_spec(name, path)
        run = spec.loader.exec_module

        def exec_module(module):
            run(module)
            for attribute, label in WRAPPED[name]:
                wrap(module, attribute, label)

        spec.loader.exec_module = exec_module
        return spec


sys.meta_path.insert(0, WrapOnImport())
import quendix_cli.__main__ as entry
start, cpu = time.perf_counter(), time.process_time()
status = entry.main(sys.argv[1:])
sys.stdout.flush()
events.append((start - ORIGIN, time.perf_counter() - ORIGIN, "MainThread", "command (parse to last line)",
               time.process_time() - cpu))
print(json.dumps(sorted(events)), file=sys.stderr)
# The process ends as the program ends it (__main__.program): without freeing what it loaded.
if sys.argv[1] in entry.QUICK_EXIT:
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
"""


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# A phase: start and end (seconds from the process's start), thread, label, and the process's CPU
# seconds (every thread's) while it ran.
Event = tuple[float, float, str, str, float]


def child(argv: list[str]) -> tuple[list[Event], float]:
    load = os.getloadavg()[0]
    cpu = children_cpu()
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-c", WRAPPER, *argv], capture_output=True, text=True, check=True)
    wall = time.perf_counter() - start
    events = [tuple(event) for event in json.loads(result.stderr.strip().splitlines()[-1])]
    # The end as the parent sees it: the interpreter's and the kernel's teardown included.
    return [*events, (0.0, wall, "(parent)", "whole process", children_cpu() - cpu)], load


def api(code: str, *args: str) -> tuple[dict[str, float], float]:
    load = os.getloadavg()[0]
    cpu = children_cpu()
    stdout = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, check=True).stdout
    common.note(f"CPU of the API's whole process {children_cpu() - cpu:.3f} s")
    return json.loads(stdout.strip().splitlines()[-1]), load


def show(events: list[Event], load: float) -> None:
    # CPU seconds are steadier than the wall clock on a busy machine; they are the whole
    # process's while the phase ran, so phases that overlap share theirs.
    common.print_table(["start s", "end s", "seconds", "process CPU s", "thread", "phase"],
                       [(a, b, b - a, cpu, thread, label) for a, b, thread, label, cpu in events])
    common.note(f"load average before the run {load:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["generate", "info"])
    parser.add_argument("--min", type=Path, default=common.DATA / f"netgen_{common.FULL_NODES}n_{common.FULL_ARCS}a.min")
    parser.add_argument("--mcf", type=Path, default=None, help="the file for info (default: the generate bench's)")
    args = parser.parse_args()
    common.USE_WALL = True
    common.print_context(__doc__.splitlines()[0], quick=False)
    with tempfile.TemporaryDirectory(dir=common.DATA) as scratch:
        if args.command == "generate":
            out = str(Path(scratch) / "timeline.mcf")
            common.heading(f"quendix generate {args.min.name} {' '.join(GENERATE_OPTIONS)}")
            show(*child(["generate", str(args.min), *GENERATE_OPTIONS, "-o", out]))
            os.unlink(out)
            parts, load = api(API_GENERATE, str(args.min), out)
        else:
            from bench_cli import API_SETTINGS

            mcf = args.mcf or common.generated_file(args.min, 10, API_SETTINGS, "_cli")
            common.heading(f"quendix info {mcf.name}")
            show(*child(["info", str(mcf)]))
            parts, load = api(API_READ, str(mcf))
        common.note("API in a fresh interpreter: " + ", ".join(f"{k} {v:.3f} s" for k, v in parts.items())
                    + f" (sum {sum(parts.values()):.3f} s), load average before {load:.2f}")


if __name__ == "__main__":
    main()
