"""The record of a suite's folder: ``manifest.json`` (one entry per instance file) and
``summary.csv`` (the same entries as a flat table).

An entry says what made the file (base file and its SHA-256, every setting, the seed, the
tool's version) and what it holds (N, M, K, heterogeneity, closed arcs per commodity, bytes,
its SHA-256) and how long it took. Both files are rewritten together and atomically, so a
reader never sees one without the other or a half-written one.
"""

from __future__ import annotations

import csv
import hashlib
import io
import json
import math
import os
from collections.abc import Iterable, Mapping
from functools import cache
from importlib import metadata
from pathlib import Path
from typing import Any, Final

from ..atomic import output_paths
from ..generation import InstanceReport
from ..settings import Method, Settings
from .plan import Job

__all__ = ["MANIFEST_NAME", "SUMMARY_NAME", "ManifestError", "Manifest", "tool_version", "make_entry",
           "settings_fields", "settings_from_entry", "read_manifest", "same_job", "file_sha256"]

MANIFEST_NAME: Final = "manifest.json"
SUMMARY_NAME: Final = "summary.csv"
FORMAT: Final = "quendix suite manifest"
FORMAT_VERSION: Final = 1

# The fields of an entry, in the order of the summary's columns.
SETTING_FIELDS: Final = ("k", "method", "randomize_capacities", "cap_band", "randomize_costs", "cost_band",
                         "concentration", "zero_fraction")
ENTRY_FIELDS: Final = ("file", "base", "base_path", "base_sha256", *SETTING_FIELDS, "seed", "nodes", "arcs",
                       "commodities", "heterogeneity", "closed_arcs", "bytes", "sha256", "seconds", "version")
CHECK_FIELDS: Final = ("feasible", "infeasible_commodities")
# What must be equal for an existing file to stand for a planned one.
IDENTITY_FIELDS: Final = ("file", "base_sha256", *SETTING_FIELDS, "seed", "version", "checked")


class ManifestError(ValueError):
    """A manifest that cannot be read or is not one."""


@cache
def tool_version() -> str:
    return metadata.version("quendix")


def file_sha256(path: str | os.PathLike[str]) -> str:
    with open(path, "rb") as stream:
        return hashlib.file_digest(stream, "sha256").hexdigest()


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
    """The settings an entry records (the reverse of :func:`settings_fields`)."""
    given: dict[str, Any] = {
        "num_commodities": int(entry["k"]),
        "method": Method.from_label(entry["method"]),
        "randomize_caps": bool(entry["randomize_capacities"]),
        "randomize_costs": bool(entry["randomize_costs"]),
        "zero_fraction": None if entry["zero_fraction"] is None else float(entry["zero_fraction"]),
    }
    if entry["cap_band"] is not None:
        given["cap_band"] = (float(entry["cap_band"][0]), float(entry["cap_band"][1]))
    if entry["cost_band"] is not None:
        given["cost_band"] = (float(entry["cost_band"][0]), float(entry["cost_band"][1]))
    if entry["concentration"] is not None:
        given["concentration"] = float(entry["concentration"])
    return Settings(**given)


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


def same_job(entry: Mapping[str, Any], job: Job) -> bool:
    """Whether an existing entry records the file ``job`` would make, with this tool version."""
    expected = {"file": job.name, "base_sha256": job.base.sha256, **settings_fields(job.settings),
                "seed": job.seed, "version": tool_version(), "checked": job.check}
    recorded = {**entry, "checked": "feasible" in entry}
    return all(recorded.get(field) == expected[field] for field in IDENTITY_FIELDS)


class Manifest:
    """The entries of a suite's folder, kept in the suite's order."""

    def __init__(self, folder: str | os.PathLike[str], order: Iterable[str], suite_file: str, suite_sha256: str):
        self.folder = os.fspath(folder)
        self._order = {name: index for index, name in enumerate(order)}
        self._suite = {"file": os.path.relpath(suite_file, self.folder), "sha256": suite_sha256}
        self._entries: dict[str, dict[str, Any]] = {}

    def record(self, entry: dict[str, Any]) -> None:
        self._entries[entry["file"]] = entry

    def __len__(self) -> int:
        return len(self._entries)

    def entries(self) -> list[dict[str, Any]]:
        return sorted(self._entries.values(), key=lambda entry: self._order[entry["file"]])

    def write(self) -> None:
        """Rewrites manifest.json and summary.csv together, each complete or not at all."""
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


def summary_text(entries: list[dict[str, Any]]) -> str:
    """The entries as CSV: one row per file; lists as space-separated values, None as empty."""
    checked = any("feasible" in entry for entry in entries)
    columns = [*ENTRY_FIELDS, *(CHECK_FIELDS if checked else ())]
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
    """Reads a manifest and checks its shape; raises ManifestError saying what is wrong, or
    OSError when it cannot be read."""
    with open(path, encoding="utf-8") as stream:
        try:
            document = json.load(stream)
        except (json.JSONDecodeError, UnicodeDecodeError) as exc:
            raise ManifestError(f"{os.fspath(path)}: not a suite manifest ({exc})") from None
    if not isinstance(document, dict) or document.get("format") != FORMAT:
        raise ManifestError(f"{os.fspath(path)}: not a suite manifest")
    if document.get("format_version") != FORMAT_VERSION:
        raise ManifestError(f"{os.fspath(path)}: manifest format version {document.get('format_version')!r}; "
                            f"this quendix reads version {FORMAT_VERSION}")
    instances = document.get("instances")
    if not isinstance(instances, list):
        raise ManifestError(f"{os.fspath(path)}: no list of instances")
    for number, entry in enumerate(instances):
        if not isinstance(entry, dict) or any(field not in entry for field in ENTRY_FIELDS):
            missing = [f for f in ENTRY_FIELDS if not isinstance(entry, dict) or f not in entry]
            raise ManifestError(f"{os.fspath(path)}: instance {number} lacks {', '.join(missing)}")
        name = entry["file"]
        if not isinstance(name, str) or Path(name).name != name or name in ("", ".", ".."):
            raise ManifestError(f"{os.fspath(path)}: instance {number} names {name!r}, not a file in the folder")
    return document
