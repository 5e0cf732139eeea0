"""Checking a suite's folder against its manifest: every file (or a sample) is made again from
its base file, settings and seed, and both the file on disk and the one made again must have
the SHA-256 the manifest records. This is how a reader shows that a seed gives the same
instance on another machine."""

from __future__ import annotations

import concurrent.futures
import os
import random
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from .file import BaseFile
from .manifest import file_sha256, read_manifest, settings_from_entry
from .plan import Job
from .runner import Observer, Outcome, Pool, run_jobs

__all__ = ["Verdict", "Verification", "verify"]

@dataclass(frozen=True)
class Verdict:
    file: str
    problems: tuple[str, ...]  # empty when the file and the instance made again both match

    @property
    def ok(self) -> bool:
        return not self.problems


@dataclass(frozen=True)
class Verification:
    verdicts: list[Verdict]
    versions: set[str]  # the tool versions that made the files checked
    outcome: Outcome

    @property
    def ok(self) -> bool:
        return all(verdict.ok for verdict in self.verdicts) and not self.outcome.interrupted


def verify(manifest_path: str | os.PathLike[str], pool: Pool, sample: int | None = None,
           bases: str | os.PathLike[str] | None = None, observer: Observer | None = None,
           rng: random.Random | None = None) -> Verification:
    """Verifies the manifest's entries (or ``sample`` of them, drawn at random); the base files
    are found where the manifest says, or by name in the folder ``bases``."""
    folder = os.path.dirname(os.path.abspath(manifest_path))
    entries: list[dict[str, Any]] = read_manifest(manifest_path)["instances"]
    if sample is not None and sample < len(entries):
        chosen = set(id(e) for e in (rng or random.Random()).sample(entries, sample))
        entries = [entry for entry in entries if id(entry) in chosen]
    jobs = [_job(entry, folder, bases) for entry in entries]
    problems: dict[str, list[str]] = {entry["file"]: [] for entry in entries}
    recorded = {entry["file"]: entry["sha256"] for entry in entries}

    def on_disk(entry: dict[str, Any]) -> None:
        path = os.path.join(folder, entry["file"])
        try:
            if file_sha256(path) != entry["sha256"]:
                problems[entry["file"]].append("the file differs from its manifest entry (SHA-256)")
        except FileNotFoundError:
            problems[entry["file"]].append("the file is missing")
        except OSError as exc:
            problems[entry["file"]].append(f"cannot read the file: {exc.strerror or exc}")

    with concurrent.futures.ThreadPoolExecutor(max(1, min(pool.slots, 4))) as hashing:
        list(hashing.map(on_disk, entries))

    scratch = tempfile.mkdtemp(prefix=".quendix-verify-", dir=folder)
    try:
        checker = _Checker(scratch, recorded, problems, observer or Observer())
        outcome = run_jobs(jobs, scratch, None, pool, observer=checker)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for name in problems.keys() - checker.done:
        problems[name].append("not made again: the verification was interrupted")
    verdicts = [Verdict(entry["file"], tuple(problems[entry["file"]])) for entry in entries]
    return Verification(verdicts, {str(entry["version"]) for entry in entries}, outcome)


def _job(entry: dict[str, Any], folder: str, bases: str | os.PathLike[str] | None) -> Job:
    if bases is not None:
        path = Path(bases) / Path(entry["base"]).name
    else:
        path = Path(folder) / entry["base_path"]
    base = BaseFile(entry["base"], os.path.abspath(path), entry["base_sha256"])
    return Job(entry["file"], base, settings_from_entry(entry), int(entry["seed"]))


class _Checker(Observer):
    """Compares every instance made again with its entry, then removes it."""

    def __init__(self, scratch: str, recorded: dict[str, str], problems: dict[str, list[str]], inner: Observer):
        self.scratch, self.recorded, self.problems, self.inner = scratch, recorded, problems, inner
        self.done: set[str] = set()

    def started(self, total: int, skipped: int) -> None:
        self.inner.started(total, skipped)

    def finished(self, job: Job, entry: dict[str, Any]) -> None:
        if entry["sha256"] != self.recorded[job.name]:
            self.problems[job.name].append("made again from its settings, it differs (SHA-256): "
                                           "the seed does not give the same instance here")
        os.unlink(os.path.join(self.scratch, job.name))
        self.done.add(job.name)
        self.inner.finished(job, entry)

    def failed(self, job: Job, message: str) -> None:
        self.problems[job.name].append(f"cannot make it again: {message}")
        self.done.add(job.name)
        self.inner.failed(job, message)

    def stopping(self, in_flight: int) -> None:
        self.inner.stopping(in_flight)
