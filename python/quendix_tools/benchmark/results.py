"""``results.csv``: one row per instance, solver and repeat, rewritten atomically as runs finish.

A row is a finished run. A rerun into the same folder reads the rows back and skips every
run whose key (the instance's SHA-256, the solver, the repeat and the run's settings) is
already there, so the file lists exactly the runs that finished, whatever stopped the last one.
"""

from __future__ import annotations

import csv
import io
import math
import os
from collections.abc import Iterable, Mapping
from typing import Any, Final

from ..atomic import output_path

RESULTS_NAME: Final = "results.csv"
# The columns every row has, in order; a suite's settings follow them.
COLUMNS: Final = ("instance", "sha256", "solver", "status", "objective", "bound", "seconds", "iterations",
                  "peak_mib", "repeat", "time_limit", "memory_limit_mib", "command", "message")
# What makes two rows the same run.
KEY_COLUMNS: Final = ("sha256", "solver", "repeat", "time_limit", "memory_limit_mib", "command")
# A suite manifest's settings, as its entries name them.
SETTING_COLUMNS: Final = ("base", "k", "method", "randomize_capacities", "cap_band", "randomize_costs", "cost_band",
                          "concentration", "zero_fraction", "seed")
# The coupling measures (quendix coupling), when a manifest's entries carry them.
COUPLING_COLUMNS: Final = ("independent_objective", "coupled_objective", "coupling_gap", "congestion",
                           "binding_arcs")

Row = dict[str, str]


def cell(value: Any) -> str:
    """A value as results.csv writes it: None empty, booleans as true/false, lists space-separated,
    floats in their shortest round-trip form."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, tuple)):
        return " ".join(cell(v) for v in value)
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else ""
    return str(value)


def key(row: Mapping[str, Any]) -> tuple[str, ...]:
    return tuple(cell(row.get(column)) for column in KEY_COLUMNS)


def read(folder: str | os.PathLike[str]) -> list[Row]:
    """The rows of ``folder/results.csv``; none when there is no such file."""
    path = os.path.join(folder, RESULTS_NAME)
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            reader = csv.DictReader(stream)
            if reader.fieldnames is None or not set(COLUMNS[:9]) <= set(reader.fieldnames):
                raise ValueError(f"{path}: not a results file of quendix bench (its columns differ)")
            return [{name: value or "" for name, value in row.items() if name is not None} for row in reader]
    except FileNotFoundError:
        return []
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a results file of quendix bench (not UTF-8 text)") from None


def text(rows: Iterable[Row]) -> str:
    rows = list(rows)
    extra = [name for name in (*SETTING_COLUMNS, *COUPLING_COLUMNS) if any(row.get(name) for row in rows)]
    others = sorted({name for row in rows for name in row} - set(COLUMNS) - set(SETTING_COLUMNS)
                    - set(COUPLING_COLUMNS))
    columns = [*COLUMNS, *extra, *others]
    sink = io.StringIO()
    writer = csv.DictWriter(sink, fieldnames=columns, lineterminator="\n", extrasaction="ignore")
    writer.writeheader()
    for row in rows:
        writer.writerow({name: row.get(name, "") for name in columns})
    return sink.getvalue()


def write(folder: str | os.PathLike[str], rows: Iterable[Row]) -> None:
    """Rewrites ``folder/results.csv``: the old file stays whole until the new one replaces it."""
    content = text(rows)
    with output_path(os.path.join(folder, RESULTS_NAME)) as temporary:
        with open(temporary, "w", encoding="utf-8", newline="") as stream:
            stream.write(content)


def number(row: Mapping[str, str], column: str) -> float | None:
    try:
        value = float(row.get(column) or "nan")
    except ValueError:
        return None
    return value if math.isfinite(value) else None
