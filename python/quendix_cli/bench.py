"""`quendix bench`: LP solvers over a family of instances, each run isolated."""

from __future__ import annotations

import argparse
import sys
from typing import Any, Final

from quendix_tools.benchmark import harness
from quendix_tools.benchmark.results import Row

from .errors import CliError, reported_as
from .options import add_jobs, add_output, add_time_limit

DISAGREEMENT: Final = 1
INTERRUPTED: Final = 130


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "bench",
        help="run LP solvers over instances and compare them",
        description="Run every solver on every instance, each run in a process group of its own, and write "
        "DIR/results.csv (one row per instance, solver and repeat, rewritten as runs finish), DIR/summary.txt "
        "(per solver: solved, failed, at the time limit, shifted geometric mean of the time; the "
        "disagreements) and DIR/profile.png (a performance profile). Built-in solvers get the LP as arrays: "
        "highs-simplex, highs-ipm, highs-pdlp, ortools-glop, ortools-pdlp (pip install 'quendix[solve]'). "
        "A rerun into the same DIR skips the runs already recorded. Exit status 0, 1 when two solvers "
        "disagree on an instance (optimal objectives further apart than 1e-6 relative, 1e-4 for PDLP, or "
        "infeasible against optimal), 130 when stopped by Ctrl-C or SIGTERM (results.csv then lists exactly "
        "the finished runs), 2 for a usage or input error.",
        epilog="A user's command: --solver-command 'glpk=glpsol --freemps {mps}'. The command is split as a "
        "shell would split it, and no shell runs it. {mps}, {lp}, {mnetgen} (the name the four suffixes are "
        "added to), {pprn} and {mcf} become the instance in that format, written once per instance in a "
        "scratch folder inside DIR that is removed afterwards. If the command's last line on stdout is a JSON "
        "object, its status (optimal, infeasible, unbounded, time limit, memory limit, error), objective, "
        "bound and iterations are recorded; otherwise exit status 0 records optimal with no objective and "
        "any other exit status records error. At the time limit the run's process group gets SIGTERM, then "
        "SIGKILL 2 s later (status time limit); a run that exceeds the memory limit (RLIMIT_AS) and says so "
        "records memory limit; a run killed by a signal records error with the signal.",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="multi-commodity files, suite manifests "
                        "(manifest.json) or suite folders")
    add_output(parser, metavar="DIR", help="folder of the results")
    parser.add_argument("--solvers", metavar="LIST", help="comma-separated built-in solvers (default: every "
                        "installed one); give --solvers '' to run only the commands")
    parser.add_argument("--solver-command", action="append", default=[], metavar="NAME=COMMAND",
                        help="a solver of your own (see below); may be given again")
    add_time_limit(parser, help="seconds per run")
    parser.add_argument("--memory-limit", type=int, metavar="MIB", help="address space per run, in MiB")
    parser.add_argument("--repeat", type=int, default=1, metavar="R", help="runs of each solver on each instance")
    where = parser.add_mutually_exclusive_group()
    add_jobs(where, default=1, help="runs at once (default 1: timing runs share no core)")
    where.add_argument("--dask", metavar="ADDRESS", help="spread the runs over a Dask cluster (pip install "
                       "'quendix[dask]'); the workers must see the inputs and DIR under the same paths")
    parser.set_defaults(run=run)


class _Printer(harness.Observer):
    def started(self, total: int, skipped: int) -> None:
        print(f"{total} run{'s' if total != 1 else ''} to do" + (f", {skipped} already recorded" if skipped else ""),
              flush=True)

    def finished(self, row: Row) -> None:
        objective = f" {float(row['objective']):.12g}" if row.get("objective") else ""
        print(f"{row['instance']}: {row['solver']}: {row['status']}{objective} in {float(row['seconds']):.3f} s",
              flush=True)


def options_of(args: argparse.Namespace) -> harness.Options:
    if args.memory_limit is not None and args.memory_limit < 1:
        raise CliError(f"--memory-limit must be at least 1 MiB, not {args.memory_limit}")
    if args.repeat < 1:
        raise CliError(f"--repeat must be at least 1, not {args.repeat}")
    try:
        return harness.Options(solvers=harness.builtin_solvers(args.solvers),
                               commands=tuple(harness.user_solver(text) for text in args.solver_command),
                               time_limit=args.time_limit, memory_limit=args.memory_limit, repeat=args.repeat)
    except harness.BenchError as exc:
        raise CliError(str(exc)) from None


def run(args: argparse.Namespace) -> int:
    options = options_of(args)
    try:
        with reported_as(f"cannot benchmark into {args.output}"):
            outcome = harness.bench(args.inputs, args.output, options, jobs=args.jobs, dask=args.dask,
                                    observer=_Printer())
    except CliError as exc:
        if isinstance(exc.__cause__, harness.BenchError):
            raise CliError(str(exc.__cause__)) from None
        raise
    for disagreement in outcome.disagreements:
        print(f"disagreement: {disagreement.line()}")
    print(f"{args.output}: {outcome.ran} run{'s' if outcome.ran != 1 else ''}, {outcome.skipped} already recorded, "
          f"{len(outcome.disagreements)} disagreement{'s' if len(outcome.disagreements) != 1 else ''}; "
          "results.csv, summary.txt, profile.png")
    if outcome.interrupted:
        print("quendix: interrupted; results.csv lists the finished runs", file=sys.stderr)
        return INTERRUPTED
    return DISAGREEMENT if outcome.disagreements else 0
