"""Whitespace-separated integers of a text file, read with numpy, and the line of each (for
the message that refuses one): what the importers of the mnetgen and pprn formats read."""

from __future__ import annotations

import os
import re
import warnings
from dataclasses import dataclass
from typing import Final

import numpy as np

_NEWLINE: Final = ord("\n")
_SPACE: Final = ord(" ")
# Bytes an integer text may hold; anything else (".", "e", "_", letters) is found before numpy
# converts, since numpy would take "1_000" or refuse "1.5" without saying where.
_INTEGER_BYTES: Final = re.compile(rb"[-+0-9\s]*")
_TOKEN: Final = re.compile(rb"\S+")
_INTEGER: Final = re.compile(rb"[-+]?[0-9]+")
# Digits (and a sign) a token may have before numpy's parser could saturate it.
_SAFE_DIGITS: Final = 18


class ImportRefused(ValueError):
    """A file that our format cannot hold, or that is not of the format named: the message says
    the file, the line and the reason; nothing was written."""


@dataclass(frozen=True)
class IntegerText:
    """The integers of a file in order (``values``) and the line of each, from 1 (``lines``)."""

    path: str
    values: np.ndarray
    lines: np.ndarray

    def refuse(self, token: int, reason: str) -> ImportRefused:
        """The refusal of the value at ``token`` (its line named; the end of the file past the last)."""
        line = int(self.lines[token]) if token < self.lines.size else (int(self.lines[-1]) if self.lines.size else 1)
        return ImportRefused(f"{self.path}:{line}: {reason}")

    def rows(self, width: int, what: str) -> tuple[np.ndarray, np.ndarray]:
        """The values as rows of ``width``, one per non-blank line; (rows, line of each row).
        A line of another width is refused naming it."""
        line_ids, first, counts = np.unique(self.lines, return_index=True, return_counts=True)
        wrong = np.flatnonzero(counts != width)
        if wrong.size:
            at = int(wrong[0])
            raise ImportRefused(f"{self.path}:{int(line_ids[at])}: {int(counts[at])} values where a {what} line "
                                f"has {width}")
        return self.values.reshape(-1, width), line_ids


def read(path: str | os.PathLike[str], what: str) -> IntegerText:
    """The integers of ``path``; a token that is no integer, or one outside the 64-bit range, is
    refused naming its line (``what`` says what the file's values are)."""
    shown = os.fspath(path)
    with open(path, "rb") as stream:
        data = stream.read()
    if _INTEGER_BYTES.fullmatch(data) is None:
        _refuse_first_bad(shown, data, what)
    buffer = np.frombuffer(data, dtype=np.uint8)
    blank = buffer <= _SPACE
    if buffer.size:
        starts = np.flatnonzero(~blank & np.concatenate([[True], blank[:-1]]))
        ends = np.flatnonzero(~blank & np.concatenate([blank[1:], [True]])) + 1
    else:
        starts = ends = np.zeros(0, np.int64)
    del blank
    # numpy's text parser saturates a number beyond int64 instead of failing: long ones are checked.
    for start, end in zip(starts[ends - starts > _SAFE_DIGITS].tolist(), ends[ends - starts > _SAFE_DIGITS].tolist()):
        if not -(2**63) <= int(data[start:end]) < 2**63:
            _refuse_first_bad(shown, data, what)
    values = np.zeros(0, np.int64)
    if starts.size:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error", DeprecationWarning)
                values = np.fromstring(data, dtype=np.int64, sep=" ")  # text mode: no list of tokens
        except (DeprecationWarning, ValueError):
            _refuse_first_bad(shown, data, what)
    if values.size != starts.size:
        _refuse_first_bad(shown, data, what)
    lines = np.searchsorted(np.flatnonzero(buffer == _NEWLINE), starts, side="right") + 1
    return IntegerText(shown, values, lines.astype(np.int64))


def _refuse_first_bad(path: str, data: bytes, what: str) -> None:
    for match in _TOKEN.finditer(data):
        word = match.group()
        line = data.count(b"\n", 0, match.start()) + 1
        text = word.decode(errors="replace")
        if not _INTEGER.fullmatch(word):
            raise ImportRefused(f"{path}:{line}: {text!r} is not an integer; our format holds integer {what}")
        if not -(2**63) <= int(word) < 2**63:
            raise ImportRefused(f"{path}:{line}: {text} is outside the 64-bit integer range")
    raise ImportRefused(f"{path}: cannot read its integers")


# Bytes per (arc or node) x commodity of the tables an import builds (capacities, costs,
# supplies and their transient copies).
_TABLE_BYTES: Final = 40


def checked_memory(nodes: int, arcs: int, commodities: int, text: IntegerText) -> None:
    """Refuses counts whose tables would not fit in the machine's memory, before they are made."""
    need = (nodes + arcs) * commodities * _TABLE_BYTES
    try:
        physical = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (OSError, ValueError):
        return
    if need > physical:
        raise text.refuse(0, f"{nodes} nodes and {arcs} arcs for {commodities} commodities need about "
                             f"{need / 2**30:.0f} GiB of tables; this machine has {physical / 2**30:.0f} GiB")
