"""`quendix suite` and `quendix verify`: a family of instances described by one file, made in
parallel here or on a Dask cluster, recorded in a manifest, and checked again by hash."""

from __future__ import annotations

import argparse
import logging
import os
import signal
import sys
import time
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any, TextIO

from quendix_tools.generation.jobs import cpu_count
from quendix_tools.suite.file import BaseFile, Suite, SuiteError, read_suite
from quendix_tools.suite.folder import FolderBusy, hold_folder
from quendix_tools.suite.manifest import Manifest, ManifestError, file_sha256
from quendix_tools.suite.plan import Job, plan
from quendix_tools.suite.runner import (WORKER_WAIT, ClusterError, DaskPool, JobFailed, LocalPool, Observer,
                                       Outcome, Pool, Terminated, job_cap, reuse_existing, run_jobs, stop_signals)
from quendix_tools.suite.verify import BASES_HINT, Verification, verify
from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, file_kind
from .options import add_jobs, add_output, positive_float

FAILED_EXIT = 1
# SIGTERM ends a run as Ctrl-C does (the files in progress finish and are recorded), with the
# status a shell gives a process SIGTERM ended: 128 + 15.
TERMINATED_EXIT = 128 + signal.SIGTERM


def default_jobs() -> int:
    return cpu_count()


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "suite",
        help="make a family of instances described by a suite file",
        description="Make every instance of the grid a suite file describes (base files x settings x seeds) "
        "into DIR, with DIR/manifest.json and DIR/summary.csv describing each file. A second run skips "
        "the files that are already there and unchanged (renaming them when their names changed); Ctrl-C "
        "or SIGTERM stops after the files in progress (exit status 130 or 143). One run at a time may use "
        "DIR: it is locked while a run goes on.",
    )
    parser.add_argument("suite", metavar="SUITE.toml", help="the suite file ([suite] table)")
    add_output(parser, metavar="DIR", help="folder for the instances")
    parser.add_argument("--dry-run", action="store_true",
                        help="check the suite file and list the files it makes, without making any")
    _add_pool_options(parser)
    parser.set_defaults(run=run)


def add_verify_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "verify",
        help="make a suite's instances again and compare their SHA-256 with the manifest",
        description="Check that every file a manifest lists is unchanged and that its base file, settings "
        "and seed give the same bytes again on this machine. Exit status 1 when any differs. Instances "
        "are made again in the temporary folder (TMPDIR); the suite folder is only read.",
    )
    parser.add_argument("manifest", metavar="MANIFEST", help="DIR/manifest.json written by quendix suite")
    parser.add_argument("--sample", type=int, metavar="N", help="check N entries drawn at random instead of all")
    parser.add_argument("--bases", metavar="FOLDER",
                        help="find the base files by name in FOLDER instead of where the manifest says")
    _add_pool_options(parser)
    parser.set_defaults(run=run_verify)


def _add_pool_options(parser: argparse.ArgumentParser) -> None:
    where = parser.add_mutually_exclusive_group()
    add_jobs(where, help=f"instances made at once on this machine (default: the CPUs, here {default_jobs()})")
    where.add_argument("--dask", metavar="ADDRESS",
                       help="run on an existing Dask distributed cluster (scheduler address); its workers "
                       "need quendix and must see the base files and DIR under the same paths")
    parser.add_argument("--worker-wait", type=positive_float, default=WORKER_WAIT, metavar="SECONDS",
                        help=f"with --dask: give up when the cluster has had no worker for SECONDS "
                        f"(default {WORKER_WAIT:g}); a lost scheduler ends the run at once")


def run(args: argparse.Namespace) -> int:
    started = time.perf_counter()
    check_jobs(args)
    suite = load_suite(args.suite)
    jobs = plan(suite)
    if args.dry_run:
        for job in jobs:
            print(os.path.join(args.output, job.name))
        print(f"{len(jobs)} files from {len(suite.bases)} base files, {len(suite.settings)} settings and "
              f"{sum(r.stop - r.start for r in suite.seeds)} seeds", file=sys.stderr)
        return 0
    folder = output_folder(args.output)
    try:
        with stop_signals(), held(folder):
            with reported_as(f"cannot use the manifest in {folder}"):
                try:
                    reused = reuse_existing(folder, jobs, threads=args.jobs or default_jobs())
                except ManifestError as exc:
                    raise CliError(f"{exc}; move it away or choose another folder") from None
            describe_plan(suite, jobs, len(reused.entries), reused.renamed)
            if reused.others:
                print(f"note: the folder's manifest lists {len(reused.others)} files this suite does not make "
                      f"(such as {reused.others[0]}); they stay in the folder but leave the manifest",
                      file=sys.stderr)
            manifest = Manifest(folder, [job.name for job in jobs], suite.path, file_sha256(suite.path))
            most = max(settings.num_commodities for settings in suite.settings)
            with reported_as(f"cannot write in {folder}"):
                try:
                    outcome = run_jobs(jobs, folder, manifest, open_pool(args, suite.bases, most), reused.entries,
                                       Progress("instance"))
                except ClusterError as exc:
                    raise CliError(f"{exc}; the files made so far are in {folder}/manifest.json") from None
    except Terminated:
        return terminated()
    outcome.seconds = time.perf_counter() - started  # the whole command, checks of existing files included
    print_table(outcome, sys.stdout)
    if outcome.interrupted:
        if outcome.stopped_by == signal.SIGTERM:
            return terminated()
        raise KeyboardInterrupt
    return FAILED_EXIT if outcome.failed else 0


def run_verify(args: argparse.Namespace) -> int:
    check_jobs(args)
    if args.sample is not None and args.sample < 1:
        raise CliError(f"--sample must be at least 1, not {args.sample}")
    if args.bases is not None and not os.path.isdir(args.bases):
        raise CliError(f"--bases: {args.bases} is not a folder")
    try:
        with stop_signals(), reported_as(f"cannot read {args.manifest}"):
            try:
                result = verify(args.manifest, open_pool(args), args.sample, args.bases, Progress("instance"))
            except (ManifestError, ClusterError) as exc:
                raise CliError(str(exc)) from None
    except Terminated:
        return terminated()
    print_verification(result, sys.stdout)
    if result.outcome.interrupted:
        if result.outcome.stopped_by == signal.SIGTERM:
            return terminated()
        raise KeyboardInterrupt
    return 0 if result.ok else FAILED_EXIT


def terminated() -> int:
    print("quendix: terminated", file=sys.stderr)
    return TERMINATED_EXIT


@contextmanager
def held(folder: str) -> Iterator[None]:
    """The suite folder's lock for the block (one run at a time), its stale temporaries removed."""
    try:
        with hold_folder(folder):
            yield
    except FolderBusy as exc:
        raise CliError(str(exc.strerror)) from None
    except OSError as exc:
        if exc.filename is None or not str(exc.filename).endswith(".quendix-suite.lock"):
            raise
        raise CliError(f"cannot write in {folder}: {exc.strerror or exc}") from None


def load_suite(path: str) -> Suite:
    if not os.path.isfile(path):
        raise CliError(f"{path}: no such file" if not os.path.exists(path) else f"{path}: not a file")
    with reported_as(f"cannot read {path}"):
        try:
            suite = read_suite(path)
        except SuiteError as exc:
            raise CliError(str(exc)) from None
    for base in suite.bases:
        if file_kind(base.path) == MULTI_COMMODITY:
            raise CliError(str(suite.base_error(base, "is a multi-commodity file; a suite starts from "
                                                      "single-commodity .min files")))
    return suite


def output_folder(path: str) -> str:
    folder = Path(path)
    if folder.exists() and not folder.is_dir():
        raise CliError(f"{folder} exists and is not a folder")
    with reported_as(f"cannot make the folder {folder}"):
        folder.mkdir(parents=True, exist_ok=True)
    return os.path.abspath(folder)


def open_pool(args: argparse.Namespace, bases: tuple[BaseFile, ...] = (), most_commodities: int = 1) -> Pool:
    if args.dask is not None:
        quiet_dask()
        with reported_as(f"cannot reach the Dask scheduler at {args.dask}"):
            try:
                return DaskPool(args.dask, worker_wait=args.worker_wait)
            except (JobFailed, ClusterError) as exc:
                raise CliError(str(exc)) from None
    requested = args.jobs if args.jobs is not None else default_jobs()
    jobs, reason = job_cap(requested, bases, most_commodities)
    if reason is not None and args.jobs is not None:
        print(f"note: --jobs {requested} runs {jobs} at once: {reason}", file=sys.stderr)
    return LocalPool(jobs)


def quiet_dask() -> None:
    """Silences the Dask client's log: it tells of a lost scheduler in tracebacks (reconnection
    attempts, cancelled tasks), and the run says it in one line. The event loop under the client
    (asyncio, tornado) logs the same loss as tasks destroyed while pending or callbacks that
    raised; only the client uses one in this process."""
    import distributed  # noqa: F401 - its import sets its loggers' levels, which are overridden here

    for name in list(logging.root.manager.loggerDict):
        if name.split(".")[0] in ("distributed", "asyncio", "tornado"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    for name in ("asyncio", "tornado"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def check_jobs(args: argparse.Namespace) -> None:
    if args.jobs is not None and args.jobs < 1:
        raise CliError(f"--jobs must be at least 1, not {args.jobs}")


def describe_plan(suite: Suite, jobs: list[Job], skipped: int, renamed: int = 0) -> None:
    once = sum(1 for settings in suite.settings if not settings.uses_seed)
    if once:
        print(f"note: {once} of the {len(suite.settings)} settings (uniform split, nothing randomized) give "
              f"the same instance for every seed; made once each, with seed {suite.seeds[0].start}",
              file=sys.stderr)
    if skipped == len(jobs):
        print(f"all {skipped} files are already made and unchanged", file=sys.stderr)
    elif skipped:
        print(f"{skipped} of the {len(jobs)} files are already made and unchanged; making the other "
              f"{len(jobs) - skipped}", file=sys.stderr)
    if renamed:
        print(f"note: {renamed} files already made were renamed to this suite's names (kept, not made again)",
              file=sys.stderr)


class Progress(Observer):
    """A bar over the whole suite on a terminal; failures as lines, each distinct reason once."""

    def __init__(self, unit: str):
        self.unit = unit
        self.bar: tqdm | None = None
        self.reasons: set[str] = set()

    def started(self, total: int, skipped: int) -> None:
        self.bar = tqdm(total=total, initial=skipped, unit=self.unit, file=sys.stderr,
                        disable=not sys.stderr.isatty(), dynamic_ncols=True)

    def finished(self, job: Job, entry: dict[str, Any]) -> None:
        self._advance()

    def failed(self, job: Job, message: str) -> None:
        if message not in self.reasons:
            self.reasons.add(message)
            tqdm.write(f"{job.name}: {message}", file=sys.stderr)
        self._advance()

    def stopping(self, in_flight: int) -> None:
        tqdm.write(f"stopping: finishing the {in_flight} {self.unit}s in progress", file=sys.stderr)

    def _advance(self) -> None:
        if self.bar is not None:
            self.bar.update()
            if self.bar.n == self.bar.total:
                self.bar.close()


def print_table(outcome: Outcome, out: TextIO) -> None:
    rows = [("made", outcome.made, size(outcome.bytes_made)),
            ("skipped", outcome.skipped, size(outcome.bytes_skipped)),
            ("failed", outcome.failed, ""),
            ("total", outcome.total, size(outcome.bytes_made + outcome.bytes_skipped))]
    width = max(len(str(count)) for _, count, _ in rows)
    for label, count, shown in rows:
        line = f"{label:<8} {count:>{width}} {'file ' if count == 1 else 'files'}  {shown}".rstrip()
        if label == "total":
            line += f"  in {outcome.seconds:.1f} s"
        print(line, file=out)
    if outcome.checked:
        print(f"checked  {outcome.checked} files: {outcome.checked - outcome.infeasible} with every commodity "
              f"feasible, {outcome.infeasible} with a commodity that cannot route its supply", file=out)
    if outcome.jointly_checked:
        print(f"jointly  {outcome.jointly_checked - outcome.jointly_infeasible} of {outcome.jointly_checked} files "
              "with the commodities feasible together on the joint capacities", file=out)


def print_verification(result: Verification, out: TextIO) -> None:
    differ = unchecked = no_base = 0
    for verdict in result.verdicts:
        for problem in verdict.problems:
            print(f"{verdict.file}: {problem}", file=out)
        if verdict.base_missing:
            print(f"{verdict.file}: cannot make again: base not found", file=out)
        differ += verdict.differs
        unchecked += verdict.unchecked
        no_base += verdict.base_missing
    ok = sum(verdict.ok for verdict in result.verdicts)
    versions = ", ".join(sorted(result.versions))
    line = f"{ok} of {len(result.verdicts)} files verified (made by quendix {versions}), {differ} differ"
    if no_base:
        line += f", {no_base} cannot be made again (base not found)"
    if unchecked:
        line += f", {unchecked} unchecked (interrupted)"
    print(f"{line}, in {result.outcome.seconds:.1f} s", file=out)
    if result.missing_bases:
        shown = ", ".join(result.missing_bases[:3]) + (" ..." if len(result.missing_bases) > 3 else "")
        print(f"hint: {BASES_HINT} (looked for {shown})", file=out)


def size(count: int) -> str:
    value = float(count)
    for unit in ("B", "kB", "MB", "GB"):
        if value < 1000 or unit == "GB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1000
    return f"{count} B"
