"""Checking a suite's folder against its manifest: every file (or a sample) is made again from
its base file, settings and seed, and both the file on disk and the one made again must have
the SHA-256 the manifest records. This is how a reader shows that a seed gives the same
instance on another machine.

Verification only reads the folder (a read-only copy will do): the instances made again go to
a scratch folder in the temporary folder (TMPDIR), removed as each is hashed. Only regular
files are read; an instance replaced by a symbolic link is reported, not followed.
"""

from __future__ import annotations

import concurrent.futures
import os
import random
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Final

from .file import BaseFile, NotARegularFile, file_stem
from .folder import remove_stale_scratch
from .manifest import JOURNAL_NAME, MANIFEST_NAME, file_sha256, read_entries, read_manifest, settings_from_entry
from .plan import Job, instance_name
from .runner import Observer, Outcome, Pool, run_jobs

__all__ = ["Verdict", "Verification", "verify", "BASES_HINT"]

BASES_HINT: Final = "the base files are not where the manifest says; give their folder with --bases FOLDER"


@dataclass(frozen=True)
class Verdict:
    file: str
    problems: tuple[str, ...]  # empty when the file and the instance made again both match
    unchecked: bool = False  # not made again: the verification was interrupted
    base_missing: bool = False  # not made again: its base file is not found

    @property
    def ok(self) -> bool:
        return not self.problems and not self.unchecked and not self.base_missing

    @property
    def differs(self) -> bool:
        return bool(self.problems)


@dataclass(frozen=True)
class Verification:
    verdicts: list[Verdict]
    versions: set[str]  # the tool versions that made the files checked
    outcome: Outcome
    missing_bases: list[str] = field(default_factory=list)  # paths looked at in vain

    @property
    def ok(self) -> bool:
        return all(verdict.ok for verdict in self.verdicts) and not self.outcome.interrupted


def verify(manifest_path: str | os.PathLike[str], pool: Pool, sample: int | None = None,
           bases: str | os.PathLike[str] | None = None, observer: Observer | None = None,
           rng: random.Random | None = None) -> Verification:
    """Verifies the manifest's entries (or ``sample`` of them, drawn at random); the base files
    are found where the manifest says, or by name in the folder ``bases``.

    Raises ManifestError for a manifest that is not one a suite writes (an entry with settings
    the suite file would refuse, a file listed twice, more than MAX_MANIFEST_BYTES)."""
    remove_stale_scratch()
    folder = os.path.dirname(os.path.abspath(manifest_path))
    entries: list[dict[str, Any]] = read_manifest(manifest_path)["instances"]
    if os.path.basename(manifest_path) == MANIFEST_NAME and os.path.lexists(os.path.join(folder, JOURNAL_NAME)):
        entries = read_entries(folder)  # a run that was killed: its last files are in the journal
    if sample is not None and sample < len(entries):
        chosen = set((rng or random.Random()).sample(range(len(entries)), sample))
        entries = [entry for index, entry in enumerate(entries) if index in chosen]
    problems: dict[str, list[str]] = {entry["file"]: [] for entry in entries}
    on_disk: dict[str, str | None] = {}

    def hash_on_disk(entry: dict[str, Any]) -> None:
        name = entry["file"]
        path = os.path.join(folder, name)
        digest = None
        try:
            # Not followed: a link could lead out of the folder, or to a device that never ends.
            digest = file_sha256(path, follow_links=False)
            if digest != entry["sha256"]:
                problems[name].append("the file differs from its manifest entry (SHA-256)")
        except FileNotFoundError:
            problems[name].append("the file is missing")
        except NotARegularFile as exc:
            problems[name].append(f"the file {exc.strerror}; not read")
        except OSError as exc:
            problems[name].append(f"cannot read the file: {exc.strerror or exc}")
        on_disk[name] = digest

    with concurrent.futures.ThreadPoolExecutor(max(1, min(pool.slots, 4))) as hashing:
        list(hashing.map(hash_on_disk, entries))

    base_paths = {entry["file"]: _base_path(entry, folder, bases) for entry in entries}
    missing = {path for path in set(base_paths.values()) if not os.path.lexists(path)}
    jobs = [_job(entry, base_paths[entry["file"]]) for entry in entries if base_paths[entry["file"]] not in missing]
    checker = _Checker(entries, on_disk, problems, observer or Observer())
    outcome = run_jobs(jobs, folder, None, pool, observer=checker)
    verdicts = []
    for entry in entries:
        name = entry["file"]
        base_missing = base_paths[name] in missing
        verdicts.append(Verdict(name, tuple(problems[name]), unchecked=not base_missing and name not in checker.done,
                                base_missing=base_missing))
    return Verification(verdicts, {str(entry["version"]) for entry in entries}, outcome, sorted(missing))


def _base_path(entry: dict[str, Any], folder: str, bases: str | os.PathLike[str] | None) -> str:
    if bases is not None:
        return os.path.abspath(Path(bases) / Path(entry["base"]).name)
    return os.path.abspath(Path(folder) / str(entry["base_path"]))


def _job(entry: dict[str, Any], base_path: str) -> Job:
    base = BaseFile(entry["base"], base_path, entry["base_sha256"])
    target = entry.get("congestion_target")
    return Job(entry["file"], base, settings_from_entry(entry), int(entry["seed"]), scratch=True,
               congestion=None if target is None else float(target),
               reopen_infeasible=entry.get("reopen_infeasible") is True,
               factor=None if target is None else str(entry.get("congestion_factor")))


class _Checker(Observer):
    """Compares every instance made again with its entry and the file on disk."""

    def __init__(self, entries: list[dict[str, Any]], on_disk: dict[str, str | None],
                 problems: dict[str, list[str]], inner: Observer):
        self.entries = {entry["file"]: entry for entry in entries}
        self.on_disk, self.problems, self.inner = on_disk, problems, inner
        self.done: set[str] = set()

    def started(self, total: int, skipped: int) -> None:
        self.inner.started(total, skipped)

    def finished(self, job: Job, made: dict[str, Any]) -> None:
        entry = self.entries[job.name]
        remade, disk = made["sha256"], self.on_disk.get(job.name)
        self.problems[job.name] += made.get("verify_problems", [])
        if remade != entry["sha256"]:
            if remade == disk:
                # The file is what the settings make; only the entry's hash says otherwise.
                self.problems[job.name][:] = ["the manifest entry was edited: the file and the instance made "
                                              "again agree, the entry's SHA-256 differs"]
            elif not _named_for(entry):
                self.problems[job.name].append("made again from its settings, it differs (SHA-256), and the "
                                               "entry's settings or seed do not give its file name: the manifest "
                                               "entry was edited")
            else:
                self.problems[job.name].append("made again from its settings, it differs (SHA-256): "
                                               "the seed does not give the same instance here")
        self.done.add(job.name)
        self.inner.finished(job, made)

    def failed(self, job: Job, message: str) -> None:
        self.problems[job.name].append(f"cannot make it again: {message}")
        self.done.add(job.name)
        self.inner.failed(job, message)

    def stopping(self, in_flight: int) -> None:
        self.inner.stopping(in_flight)


def _named_for(entry: dict[str, Any]) -> bool:
    """Whether the entry's file name is the one its base, settings and seed give (the seed's
    zero padding aside)."""
    target = entry.get("congestion_target")
    expected = instance_name(file_stem(entry["base"]), settings_from_entry(entry), int(entry["seed"]),
                             congestion=None if target is None else float(target),
                             reopen_infeasible=entry.get("reopen_infeasible") is True)
    return re.sub(r"_s0*(\d+)(\.[^.]*)$", r"_s\1\2", entry["file"]) == expected
