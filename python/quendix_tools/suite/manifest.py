"""The record of a suite's folder: ``manifest.json`` (one entry per instance file) and
``summary.csv`` (the same entries as a flat table).

An entry says what made the file (base file and its SHA-256, every setting, the seed, the
tool's version) and what it holds (N, M, K, heterogeneity, closed arcs per commodity, bytes,
its SHA-256) and how long it took. Both files are rewritten together and atomically, so a
reader never sees one without the other or a half-written one.

While a suite runs, each finished file's entry is appended to ``manifest.journal`` (one JSON
object a line), and the journal is folded into manifest.json now and then, at a growing
interval, and at the end, when the journal is removed. Rewriting a large manifest for every
few files made a long suite quadratic; a run stopped by SIGKILL leaves the journal, which the
next run reads with the manifest.
"""

from __future__ import annotations

import csv
import io
import json
import math
import os
import re
import time
from collections.abc import Iterable, Iterator, Mapping
from functools import cache
from importlib import metadata
from pathlib import Path
from typing import Any, Final

from ..atomic import output_paths
from ..generation import InstanceReport
from ..settings import Method, Settings
from .file import NotARegularFile, checked_seed, checked_settings, open_regular, regular_file_sha256
from .plan import Job

__all__ = ["MANIFEST_NAME", "SUMMARY_NAME", "JOURNAL_NAME", "MAX_MANIFEST_BYTES", "ManifestError", "Manifest",
           "tool_version", "make_entry", "settings_fields", "settings_from_entry", "read_manifest", "read_entries",
           "identity", "job_identity", "file_sha256", "check_kind", "each_commodity_feasible", "CHECK_FIELDS"]

MANIFEST_NAME: Final = "manifest.json"
SUMMARY_NAME: Final = "summary.csv"
JOURNAL_NAME: Final = "manifest.journal"
# The largest manifest read: about 370,000 entries (700 bytes each), beyond any benchmark
# family; a bigger file is refused instead of filling the memory with its entries.
MAX_MANIFEST_BYTES: Final = 256 << 20
# Seconds between two rewrites of the manifest while files finish, at least; a rewrite that
# takes long stretches it (see Manifest.due).
MANIFEST_INTERVAL: Final = 1.0
# The manifest's rewrites take at most about this share of a run's time.
_REWRITE_SHARE: Final = 0.05
FORMAT: Final = "quendix suite manifest"
FORMAT_VERSION: Final = 1

# The fields of an entry, in the order of the summary's columns.
SETTING_FIELDS: Final = ("k", "method", "randomize_capacities", "cap_band", "randomize_costs", "cost_band",
                         "concentration", "zero_fraction")
ENTRY_FIELDS: Final = ("file", "base", "base_path", "base_sha256", *SETTING_FIELDS, "seed", "nodes", "arcs",
                       "commodities", "heterogeneity", "closed_arcs", "bytes", "sha256", "seconds", "version")
# With check = true: whether every commodity can route its supply alone, which cannot, and whether
# they can all at once on the joint capacities. Manifests before the joint test say "feasible"
# for the first; they still read (as checked without the joint test).
CHECK_FIELDS: Final = ("each_commodity_feasible", "jointly_feasible", "infeasible_commodities")
# Recorded when the suite file says coupling = true (quendix coupling's measures).
COUPLING_FIELDS: Final = ("coupling_gap", "congestion")
# Recorded for a file scaled to a congestion (suite key congestion) or repaired (reopen_infeasible).
TIGHTENED_FIELDS: Final = ("congestion_target", "congestion_factor", "reopen_infeasible")
OLD_CHECK_FIELD: Final = "feasible"
# What must be equal for an existing file to stand for a planned one. Not its name: a name
# changes with the seeds' width ("1-9" to "1-10"), the instance does not.
IDENTITY_FIELDS: Final = ("base_sha256", *SETTING_FIELDS, "seed", "version", "checked", "congestion_target",
                          "reopen_infeasible")
_SHA256: Final = re.compile(r"[0-9a-f]{64}")


class ManifestError(ValueError):
    """A manifest that cannot be read or is not one."""


@cache
def tool_version() -> str:
    return metadata.version("quendix")


def file_sha256(path: str | os.PathLike[str], follow_links: bool = True) -> str:
    """The SHA-256 of a regular file; a FIFO, a device or a folder is refused unread (OSError),
    and so is a symbolic link unless ``follow_links``."""
    return regular_file_sha256(path, follow_links)


def settings_fields(settings: Settings) -> dict[str, Any]:
    """The settings as the suite file names them; a value the instance does not use is None."""
    return {
        "k": settings.num_commodities,
        "method": settings.method.label,
        "randomize_capacities": settings.randomize_caps,
        "cap_band": list(settings.cap_band) if settings.randomize_caps else None,
        "randomize_costs": settings.randomize_costs,
        "cost_band": list(settings.cost_band) if settings.randomize_costs else None,
        "concentration": settings.concentration if settings.method == Method.BETA_BINOMIAL else None,
        "zero_fraction": settings.zero_fraction,
    }


def settings_from_entry(entry: Mapping[str, Any]) -> Settings:
    """The settings an entry records (the reverse of :func:`settings_fields`), checked by the
    suite file's rules; raises ValueError naming the field."""
    return checked_settings(entry)


def make_entry(job: Job, report: InstanceReport, sha256: str, folder: str,
               feasibility: Mapping[str, Any] | None = None) -> dict[str, Any]:
    """The manifest entry of a file just made."""
    entry: dict[str, Any] = {
        "file": job.name,
        "base": job.base.label,
        "base_path": os.path.relpath(job.base.path, folder),
        "base_sha256": job.base.sha256,
        **settings_fields(job.settings),
        "seed": job.seed,
        "nodes": report.num_nodes,
        "arcs": report.num_arcs,
        "commodities": report.num_commodities,
        "heterogeneity": report.heterogeneity if math.isfinite(report.heterogeneity) else None,
        "closed_arcs": list(report.closed_arcs),
        "bytes": report.bytes,
        "sha256": sha256,
        "seconds": round(report.seconds, 6),
        "version": tool_version(),
    }
    if feasibility is not None:
        entry.update(feasibility)
    return entry


def identity(entry: Mapping[str, Any]) -> str:
    """What an entry's file is, whatever its name: equal for two entries of the same instance."""
    recorded = {**entry, "checked": check_kind(entry)}
    return json.dumps([recorded.get(field) for field in IDENTITY_FIELDS], allow_nan=False)


def job_identity(job: Job) -> str:
    """:func:`identity` of the entry ``job`` would make with this tool version."""
    return identity({"base_sha256": job.base.sha256, **settings_fields(job.settings), "seed": job.seed,
                     "version": tool_version(), **({"jointly_feasible": True} if job.check else {}),
                     **({"congestion_target": job.congestion} if job.congestion is not None else {}),
                     **({"reopen_infeasible": True} if job.reopen_infeasible else {})})


def check_kind(entry: Mapping[str, Any]) -> str | None:
    """Which check made the entry's feasibility fields: "joint" (each commodity alone and all of
    them together), "per-commodity" (a manifest before the joint test), or None."""
    if "jointly_feasible" in entry:
        return "joint"
    return "per-commodity" if OLD_CHECK_FIELD in entry else None


def each_commodity_feasible(entry: Mapping[str, Any]) -> bool | None:
    """Whether every commodity of the entry's file routes its supply alone (None: not checked),
    from either the current or the older field."""
    value = entry.get("each_commodity_feasible", entry.get(OLD_CHECK_FIELD))
    return None if value is None else bool(value)


class Manifest:
    """The entries of a suite's folder, kept in the suite's order: recorded in the journal as
    they come, folded into manifest.json and summary.csv by :meth:`write`."""

    def __init__(self, folder: str | os.PathLike[str], order: Iterable[str], suite_file: str, suite_sha256: str):
        self.folder = os.fspath(folder)
        self._order = {name: index for index, name in enumerate(order)}
        self._suite = {"file": os.path.relpath(suite_file, self.folder), "sha256": suite_sha256}
        self._entries: dict[str, dict[str, Any]] = {}
        self._journal: Any = None
        self._journaled = 0  # entries in the journal that manifest.json does not hold yet
        self._last_write = time.monotonic()
        self._interval = MANIFEST_INTERVAL

    def record(self, entry: dict[str, Any], journal: bool = True) -> None:
        """Adds an entry; with ``journal``, appends it to the journal at once, so that even a
        run killed before the next :meth:`write` leaves it on record."""
        self._entries[entry["file"]] = entry
        if journal:
            if self._journal is None:
                self._journal = open(os.path.join(self.folder, JOURNAL_NAME), "a", encoding="utf-8")
            self._journal.write(json.dumps(entry, allow_nan=False) + "\n")
            self._journal.flush()
            self._journaled += 1

    def __len__(self) -> int:
        return len(self._entries)

    def entries(self) -> list[dict[str, Any]]:
        return sorted(self._entries.values(), key=lambda entry: self._order[entry["file"]])

    def due(self) -> bool:
        """Whether the journal holds entries and the interval since the last write is over.
        The interval grows with the time a write takes, so that writes stay a small share of
        the run however long the manifest gets."""
        return bool(self._journaled) and time.monotonic() - self._last_write >= self._interval

    def write(self, final: bool = False) -> None:
        """Rewrites manifest.json and summary.csv together, each complete or not at all, then
        empties the journal (``final``: removes it)."""
        started = time.monotonic()
        entries = self.entries()
        document = {"format": FORMAT, "format_version": FORMAT_VERSION, "tool_version": tool_version(),
                    "suite": self._suite, "instances": entries}
        folder = Path(self.folder)
        with output_paths([folder / MANIFEST_NAME, folder / SUMMARY_NAME]) as (manifest, summary):
            with open(manifest, "w", encoding="utf-8") as stream:
                json.dump(document, stream, indent=1, allow_nan=False)
                stream.write("\n")
            with open(summary, "w", encoding="utf-8", newline="") as stream:
                stream.write(summary_text(entries))
        # The manifest now holds every journal line; a crash before the journal is emptied
        # leaves lines that repeat its entries, which a reader takes as the same.
        if self._journal is not None:
            self._journal.truncate(0)
            self._journal.seek(0)
        if final:
            self.close()
            try:
                os.unlink(folder / JOURNAL_NAME)
            except FileNotFoundError:
                pass
        self._journaled = 0
        self._last_write = time.monotonic()
        self._interval = max(MANIFEST_INTERVAL, (self._last_write - started) / _REWRITE_SHARE)

    def close(self) -> None:
        if self._journal is not None:
            self._journal.close()
            self._journal = None


def summary_text(entries: list[dict[str, Any]]) -> str:
    """The entries as CSV: one row per file; lists as space-separated values, None as empty."""
    old = any(OLD_CHECK_FIELD in entry for entry in entries)
    checked = old or any(check_kind(entry) for entry in entries)
    coupled = any(field in entry for entry in entries for field in COUPLING_FIELDS)
    tightened = [field for field in TIGHTENED_FIELDS if any(field in entry for entry in entries)]
    columns = [*ENTRY_FIELDS, *(CHECK_FIELDS if checked else ()), *((OLD_CHECK_FIELD,) if old else ()),
               *tightened, *(COUPLING_FIELDS if coupled else ())]
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    for entry in entries:
        writer.writerow(_cell(entry.get(column)) for column in columns)
    return text.getvalue()


def _cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        return " ".join(_cell(v) for v in value)
    return str(value)


def read_manifest(path: str | os.PathLike[str]) -> dict[str, Any]:
    """Reads a manifest and checks its shape and every entry; raises ManifestError saying what
    is wrong, or OSError when it cannot be read. A manifest larger than MAX_MANIFEST_BYTES, or
    one that is not a regular file, is refused before it is read."""
    shown = os.fspath(path)
    try:
        handle = open_manifest(path)
    except NotARegularFile as exc:
        raise ManifestError(f"{shown}: {exc.strerror}") from None
    with os.fdopen(handle, "rb") as stream:
        size = os.fstat(stream.fileno()).st_size
        if size > MAX_MANIFEST_BYTES:
            raise ManifestError(f"{shown}: {size / (1 << 20):.0f} MiB, larger than the "
                                f"{MAX_MANIFEST_BYTES >> 20} MiB a manifest may have")
        try:
            document = json.loads(stream.read(MAX_MANIFEST_BYTES + 1))
        except (json.JSONDecodeError, UnicodeDecodeError) as exc:
            raise ManifestError(f"{shown}: not a suite manifest ({exc})") from None
    if not isinstance(document, dict) or document.get("format") != FORMAT:
        raise ManifestError(f"{shown}: not a suite manifest")
    if document.get("format_version") != FORMAT_VERSION:
        raise ManifestError(f"{shown}: manifest format version {document.get('format_version')!r}; "
                            f"this quendix reads version {FORMAT_VERSION}")
    instances = document.get("instances")
    if not isinstance(instances, list):
        raise ManifestError(f"{shown}: no list of instances")
    seen: dict[str, int] = {}
    for number, entry in enumerate(instances):
        check_entry(entry, f"{shown}: instance {number}")
        earlier = seen.setdefault(entry["file"], number)
        if earlier != number:
            raise ManifestError(f"{shown}: instance {number} repeats the file {entry['file']} of instance {earlier}")
    return document


def open_manifest(path: str | os.PathLike[str]) -> int:
    """A descriptor on the manifest or journal ``path``, a regular file (not a FIFO that would
    block, nor a device that never ends)."""
    return open_regular(path)


def check_entry(entry: Any, where: str) -> None:
    """Raises ManifestError when ``entry`` is not one a suite writes: a field missing or of the
    wrong kind, settings or a seed the suite file would refuse, a file outside the folder."""
    if not isinstance(entry, dict) or any(field not in entry for field in ENTRY_FIELDS):
        missing = [f for f in ENTRY_FIELDS if not isinstance(entry, dict) or f not in entry]
        raise ManifestError(f"{where} lacks {', '.join(missing)}")
    name = entry["file"]
    if not isinstance(name, str) or Path(name).name != name or name in ("", ".", "..") or "\0" in name:
        raise ManifestError(f"{where} names {name!r}, not a file in the folder")
    try:
        checked_settings(entry)
        checked_seed(entry["seed"])
    except ValueError as exc:
        raise ManifestError(f"{where} ({name}): {exc}") from None
    for field in ("sha256", "base_sha256"):
        if not isinstance(entry[field], str) or not _SHA256.fullmatch(entry[field]):
            raise ManifestError(f"{where} ({name}): {field} is not a SHA-256 (64 hexadecimal digits)")
    if isinstance(entry["bytes"], bool) or not isinstance(entry["bytes"], int) or entry["bytes"] < 0:
        raise ManifestError(f"{where} ({name}): bytes is not a size")
    base, base_path = entry["base"], entry["base_path"]
    if not isinstance(base, str) or not isinstance(base_path, str) or not base or "\0" in base + base_path:
        raise ManifestError(f"{where} ({name}): base and base_path must name a file")
    # The suite records where the base file is, relative to the folder, under the name the
    # suite file gave it; a path to anything else (an edited entry) is not opened.
    if os.path.isabs(base_path) or Path(base_path).name != Path(base).name:
        raise ManifestError(f"{where} ({name}): base_path {base_path!r} does not name the base file "
                            f"{Path(base).name} relative to the folder")


def read_entries(folder: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The entries a folder records: its manifest's, then the journal's of a run that did not
    end (a later entry of the same file replaces an earlier one). Lines of the journal that
    are not complete entries (the last one, cut short by a crash) are skipped."""
    found: dict[str, dict[str, Any]] = {}
    manifest = os.path.join(folder, MANIFEST_NAME)
    if os.path.lexists(manifest):
        for entry in read_manifest(manifest)["instances"]:
            found[entry["file"]] = entry
    for entry in _journal_entries(os.path.join(folder, JOURNAL_NAME)):
        found[entry["file"]] = entry
    return list(found.values())


def _journal_entries(path: str) -> Iterator[dict[str, Any]]:
    try:
        handle = open_manifest(path)
    except FileNotFoundError:
        return
    except NotARegularFile as exc:
        raise ManifestError(f"{path}: {exc.strerror}") from None
    with os.fdopen(handle, "r", encoding="utf-8", errors="replace") as stream:
        for line in stream:
            try:
                entry = json.loads(line)
                check_entry(entry, path)
            except (json.JSONDecodeError, ManifestError):
                continue
            yield entry
