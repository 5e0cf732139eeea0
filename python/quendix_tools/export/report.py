"""What an export wrote."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class ExportReport:
    files: tuple[str, ...]
    bytes_written: int
    self_loops_left_out: int = 0
