"""The arcs' lower bounds (field 3 of the arc lines) of a multi-commodity file.

The multi-commodity reader skips that field, so the exporters take it from the
file with this scan: numpy over the memory-mapped bytes, no Python work per line.
Arc lines are found the way the reader finds them (first field exactly "a");
lines that start with white space, rare in practice, are split in Python.
"""

from __future__ import annotations

import mmap
import os
from collections.abc import Iterator
from typing import Final

import numpy as np

_NEWLINE: Final = ord("\n")
# White space is every byte up to the space: tab, carriage return and the
# other control bytes, none of which a number can contain.
_SPACE: Final = ord(" ")
_ARC: Final = ord("a")
_ZERO: Final = ord("0")
# Bytes scanned per step: bounds the scratch arrays.
_WINDOW: Final = 1 << 26


def lower_bounds(path: str | os.PathLike[str], expected_arcs: int) -> np.ndarray:
    """Field 3 of every arc line, in file order, as int64.

    Raises ValueError when a field 3 is not an integer (the reader accepts any
    text there) or when the number of arc lines found differs from
    `expected_arcs` (the number the reader found).
    """
    found: list[np.ndarray] = []
    failure = None
    with open(path, "rb") as stream:
        if os.fstat(stream.fileno()).st_size:
            with mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                data = np.frombuffer(mapped, dtype=np.uint8)
                try:
                    found = list(_scan(data))
                except ValueError as exc:
                    # Raised again once the map is closed: the traceback holds views of it.
                    failure = str(exc)
                del data
    if failure is not None:
        raise ValueError(failure)
    low = np.concatenate(found) if found else np.zeros(0, dtype=np.int64)
    if low.size != expected_arcs:
        raise ValueError(f"{os.fspath(path)}: found {low.size} arc lines where the reader found {expected_arcs}")
    return low


def _scan(data: np.ndarray) -> Iterator[np.ndarray]:
    start = 0
    while start < data.size:
        stop = min(data.size, start + _WINDOW)
        if stop < data.size:
            last_newline = np.flatnonzero(data[start:stop] == _NEWLINE)
            stop = start + int(last_newline[-1]) + 1 if last_newline.size else _line_end(data, stop)
        yield _window_bounds(data[start:stop], start)
        start = stop


def _line_end(data: np.ndarray, position: int) -> int:
    rest = np.flatnonzero(data[position:] == _NEWLINE)
    return position + int(rest[0]) + 1 if rest.size else data.size


def _window_bounds(window: np.ndarray, offset: int) -> np.ndarray:
    """Lower bounds of the arc lines of a window that starts at a line start and ends after a line end."""
    # Sentinel line ends after the window stop every cursor inside the padded copy.
    padded = np.empty(window.size + 2, dtype=np.uint8)
    padded[:-2] = window
    padded[-2:] = _NEWLINE
    starts = np.flatnonzero(window == _NEWLINE) + 1
    starts = np.concatenate([[0], starts[starts < window.size]])
    first = padded[starts]
    arc = starts[(first == _ARC) & (padded[starts + 1] <= _SPACE)]
    indented = starts[(first <= _SPACE) & (first != _NEWLINE)]
    low = _field3(padded, arc + 2)
    if indented.size == 0:
        return low
    extra = [(position, value) for position in indented.tolist()
             if (value := _indented_bound(window, position)) is not None]
    if not extra:
        return low
    positions = np.concatenate([arc, np.array([p for p, _ in extra], dtype=np.int64)])
    values = np.concatenate([low, np.array([v for _, v in extra], dtype=np.int64)])
    return values[np.argsort(positions, kind="stable")]


def _field3(padded: np.ndarray, cursor: np.ndarray) -> np.ndarray:
    """Field 3 of the lines whose field 1 may start at `cursor` (field 0 and one separator read)."""
    cursor = cursor.copy()
    for _ in range(2):  # past fields 1 and 2, each with the white space before it
        cursor = _skip(padded, cursor, blank=True)
        cursor = _skip(padded, cursor, blank=False)
    cursor = _skip(padded, cursor, blank=True)
    low = np.zeros(cursor.size, dtype=np.int64)
    plain_zero = (padded[cursor] == _ZERO) & (padded[cursor + 1] <= _SPACE)
    for i in np.flatnonzero(~plain_zero).tolist():
        low[i] = _integer(padded, int(cursor[i]))
    return low


def _skip(padded: np.ndarray, cursor: np.ndarray, blank: bool) -> np.ndarray:
    """Moves every cursor past a run of blank (or of non-blank) bytes, stopping at line ends."""
    active = np.arange(cursor.size)
    while active.size:
        byte = padded[cursor[active]]
        moving = (byte <= _SPACE) & (byte != _NEWLINE) if blank else byte > _SPACE
        active = active[moving]
        cursor[active] += 1
    return cursor


def _integer(padded: np.ndarray, position: int) -> int:
    end = position
    while padded[end] > _SPACE:
        end += 1
    text = padded[position:end].tobytes()
    try:
        if not text or not text.lstrip(b"+-").isdigit() or text[1:2] in (b"+", b"-"):
            raise ValueError
        return int(text)
    except ValueError:
        raise ValueError(f"an arc line's lower bound {text.decode(errors='replace')!r} is not an integer") from None


def _indented_bound(window: np.ndarray, position: int) -> int | None:
    line_ends = np.flatnonzero(window[position:] == _NEWLINE)
    end = position + int(line_ends[0]) if line_ends.size else window.size
    fields = window[position:end].tobytes().split()
    if len(fields) < 4 or fields[0] != b"a":
        return None
    padded = np.frombuffer(fields[3] + b"\n", dtype=np.uint8)
    return _integer(padded, 0)
