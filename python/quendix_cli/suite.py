"""`quendix suite` and `quendix verify`: a family of instances described by one file, made in
parallel here or on a Dask cluster, recorded in a manifest, and checked again by hash."""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path
from typing import Any, TextIO

from quendix_tools.suite.file import Suite, SuiteError, read_suite
from quendix_tools.suite.manifest import MANIFEST_NAME, Manifest, ManifestError, file_sha256, read_manifest
from quendix_tools.suite.plan import Job, plan
from quendix_tools.suite.runner import (DaskPool, JobFailed, LocalPool, Observer, Outcome, Pool, existing_entries,
                                       run_jobs)
from quendix_tools.suite.verify import Verification, verify
from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, file_kind

FAILED_EXIT = 1


def default_jobs() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "suite",
        help="make a family of instances described by a suite file",
        description="Make every instance of the grid a suite file describes (base files x settings x seeds) "
        "into DIR, with DIR/manifest.json and DIR/summary.csv describing each file. A second run skips "
        "the files that are already there and unchanged; Ctrl-C stops after the files in progress.",
    )
    parser.add_argument("suite", metavar="SUITE.toml", help="the suite file ([suite] table)")
    parser.add_argument("-o", "--output", required=True, metavar="DIR", help="folder for the instances")
    parser.add_argument("--dry-run", action="store_true",
                        help="check the suite file and list the files it makes, without making any")
    _add_pool_options(parser)
    parser.set_defaults(run=run)


def add_verify_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "verify",
        help="make a suite's instances again and compare their SHA-256 with the manifest",
        description="Check that every file a manifest lists is unchanged and that its base file, settings "
        "and seed give the same bytes again on this machine. Exit status 1 when any differs.",
    )
    parser.add_argument("manifest", metavar="MANIFEST", help="DIR/manifest.json written by quendix suite")
    parser.add_argument("--sample", type=int, metavar="N", help="check N entries drawn at random instead of all")
    parser.add_argument("--bases", metavar="FOLDER",
                        help="find the base files by name in FOLDER instead of where the manifest says")
    _add_pool_options(parser)
    parser.set_defaults(run=run_verify)


def _add_pool_options(parser: argparse.ArgumentParser) -> None:
    where = parser.add_mutually_exclusive_group()
    where.add_argument("-j", "--jobs", type=int, metavar="N",
                       help=f"instances made at once on this machine (default: the CPUs, here {default_jobs()})")
    where.add_argument("--dask", metavar="ADDRESS",
                       help="run on an existing Dask distributed cluster (scheduler address); its workers "
                       "need quendix and must see the base files and DIR under the same paths")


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
    with reported_as(f"cannot use the manifest in {folder}"):
        try:
            existing = existing_entries(folder, jobs, threads=args.jobs or default_jobs())
            others = listed_elsewhere(folder, jobs)
        except ManifestError as exc:
            raise CliError(f"{exc}; move it away or choose another folder") from None
    manifest = Manifest(folder, [job.name for job in jobs], suite.path, file_sha256(suite.path))
    describe_plan(suite, jobs, len(existing))
    if others:
        print(f"note: the folder's manifest lists {len(others)} files this suite does not make "
              f"(such as {others[0]}); they stay in the folder but leave the manifest", file=sys.stderr)
    outcome = run_jobs(jobs, folder, manifest, open_pool(args), existing, Progress("instance"))
    outcome.seconds = time.perf_counter() - started  # the whole command, checks of existing files included
    print_table(outcome, sys.stdout)
    if outcome.interrupted:
        raise KeyboardInterrupt
    return FAILED_EXIT if outcome.failed else 0


def run_verify(args: argparse.Namespace) -> int:
    check_jobs(args)
    if args.sample is not None and args.sample < 1:
        raise CliError(f"--sample must be at least 1, not {args.sample}")
    if args.bases is not None and not os.path.isdir(args.bases):
        raise CliError(f"--bases: {args.bases} is not a folder")
    with reported_as(f"cannot read {args.manifest}"):
        try:
            result = verify(args.manifest, open_pool(args), args.sample, args.bases, Progress("instance"))
        except ManifestError as exc:
            raise CliError(str(exc)) from None
    print_verification(result, sys.stdout)
    if result.outcome.interrupted:
        raise KeyboardInterrupt
    return 0 if result.ok else FAILED_EXIT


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


def listed_elsewhere(folder: str, jobs: list[Job]) -> list[str]:
    """Files the folder's manifest lists that the suite does not make."""
    path = os.path.join(folder, MANIFEST_NAME)
    if not os.path.exists(path):
        return []
    planned = {job.name for job in jobs}
    return [entry["file"] for entry in read_manifest(path)["instances"] if entry["file"] not in planned]


def output_folder(path: str) -> str:
    folder = Path(path)
    if folder.exists() and not folder.is_dir():
        raise CliError(f"{folder} exists and is not a folder")
    with reported_as(f"cannot make the folder {folder}"):
        folder.mkdir(parents=True, exist_ok=True)
    return os.path.abspath(folder)


def open_pool(args: argparse.Namespace) -> Pool:
    if args.dask is not None:
        with reported_as(f"cannot reach the Dask scheduler at {args.dask}"):
            try:
                return DaskPool(args.dask)
            except JobFailed as exc:
                raise CliError(str(exc)) from None
    return LocalPool(args.jobs if args.jobs is not None else default_jobs())


def check_jobs(args: argparse.Namespace) -> None:
    if args.jobs is not None and args.jobs < 1:
        raise CliError(f"--jobs must be at least 1, not {args.jobs}")


def describe_plan(suite: Suite, jobs: list[Job], skipped: int) -> None:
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


def print_verification(result: Verification, out: TextIO) -> None:
    bad = [verdict for verdict in result.verdicts if not verdict.ok]
    for verdict in bad:
        for problem in verdict.problems:
            print(f"{verdict.file}: {problem}", file=out)
    versions = ", ".join(sorted(result.versions))
    print(f"{len(result.verdicts) - len(bad)} of {len(result.verdicts)} files verified "
          f"(made by quendix {versions}), {len(bad)} differ, in {result.outcome.seconds:.1f} s", file=out)


def size(count: int) -> str:
    value = float(count)
    for unit in ("B", "kB", "MB", "GB"):
        if value < 1000 or unit == "GB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1000
    return f"{count} B"
