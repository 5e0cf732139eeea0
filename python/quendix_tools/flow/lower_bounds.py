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
from numpy.lib.stride_tricks import sliding_window_view

_NEWLINE: Final = ord("\n")
# White space is every byte up to the space: tab, carriage return and the
# other control bytes, none of which a number can contain.
_SPACE: Final = ord(" ")
_ARC: Final = ord("a")
_ZERO: Final = ord("0")
# Bytes scanned per step: small enough that the scratch arrays are reused from the heap rather
# than mapped afresh (and faulted in) for every step.
_WINDOW: Final = 1 << 24
# Bytes of an arc line looked at for its field 3 ("a", fields 1 and 2 and field 3's first two
# bytes fit for ids of up to 12 digits); lines that need more are split in Python. One bit per
# byte in a uint32 mask.
_REACH: Final = 32


def lower_bounds(path: str | os.PathLike[str], expected_arcs: int) -> np.ndarray:
    """Field 3 of every arc line, in file order, as int64.

    Raises ValueError when a field 3 is not an integer (the reader accepts any
    text there) or when the number of arc lines found differs from
    `expected_arcs` (the number the reader found).
    """
    found: list[np.ndarray] = []
    failure: Exception | None = None
    with open(path, "rb") as stream:
        if os.fstat(stream.fileno()).st_size:
            with mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                data = np.frombuffer(mapped, dtype=np.uint8)
                try:
                    found = list(_scan(data))
                except Exception as exc:
                    # Raised again once the map is closed: the traceback's frames hold views of it.
                    failure = exc.with_traceback(None)
                del data
    if failure is not None:
        raise failure
    low = np.concatenate(found) if found else np.zeros(0, dtype=np.int64)
    if low.size != expected_arcs:
        raise ValueError(f"{os.fspath(path)}: found {low.size} arc lines where the reader found {expected_arcs}")
    return low


def _scan(data: np.ndarray) -> Iterator[np.ndarray]:
    start = 0
    while start < data.size:
        stop = min(data.size, start + _WINDOW)
        if stop < data.size:
            stop = _line_end(data, stop)
        yield _window_bounds(data[start:stop])
        start = stop


def _line_end(data: np.ndarray, position: int) -> int:
    """The position just after the line end at or after `position` (or the end of the data)."""
    while position < data.size:
        newline = np.flatnonzero(data[position:position + (1 << 16)] == _NEWLINE)
        if newline.size:
            return position + int(newline[0]) + 1
        position += 1 << 16
    return int(data.size)


def _window_bounds(window: np.ndarray) -> np.ndarray:
    """Lower bounds of the arc lines of a window that starts at a line start and ends after a line end.

    A field 3 that is "0" between single separators, as in nearly every file the writer
    makes, is recognised with numpy on the lines' first bytes; any other arc line is split in
    Python.
    """
    size = window.size
    starts = np.flatnonzero(window == _NEWLINE) + 1
    starts = np.concatenate([[0], starts[starts < size]])
    first = window[starts]
    after = window[np.minimum(starts + 1, size - 1)]
    arc = starts[(first == _ARC) & (after <= _SPACE) & (starts + 1 < size)]
    indented = starts[(first <= _SPACE) & (first != _NEWLINE)]

    low = np.zeros(arc.size, dtype=np.int64)
    regular = np.zeros(arc.size, dtype=bool)
    inside = np.flatnonzero(arc + _REACH <= size)
    if inside.size:
        regular[inside] = _zero_field3(sliding_window_view(window, _REACH)[arc[inside]])
    for i in np.flatnonzero(~regular).tolist():
        low[i] = _line_bound(window, int(arc[i]))
    if indented.size == 0:
        return low
    extra = [(position, value) for position in indented.tolist()
             if (value := _line_bound(window, position, indented=True)) is not None]
    if not extra:
        return low
    positions = np.concatenate([arc, np.array([p for p, _ in extra], dtype=np.int64)])
    values = np.concatenate([low, np.array([v for _, v in extra], dtype=np.int64)])
    return values[np.argsort(positions, kind="stable")]


def _zero_field3(head: np.ndarray) -> np.ndarray:
    """Which arc lines, given by their first _REACH bytes (one row each), have "0" as field 3
    between single separators, with no line end before it.

    Each row's blank bytes become one bit mask (bit j: byte j is blank), so that finding the
    third blank (the one before field 3) is two steps of clearing the lowest set bit.
    """
    blank = _bit_rows(head <= _SPACE)
    newline = _bit_rows(head == _NEWLINE)
    one = np.uint32(1)
    rest = blank & (blank - one)
    rest &= rest - one
    before_field3 = rest & (~rest + one)  # the third blank's bit, or 0 when there is none
    found = before_field3 != 0
    third = np.log2(np.where(found, before_field3, one).astype(np.float64)).astype(np.int64)
    # Bits 0 .. third + 1: "a", fields 1 and 2, their separators and field 3's first byte.
    upto = np.where(third + 2 < _REACH, (one << np.minimum(third + 2, _REACH - 1).astype(np.uint32)) - one,
                    ~np.uint32(0))
    single = (blank & (blank >> one) & upto) == 0
    unbroken = (newline & upto) == 0
    rows = np.arange(head.shape[0])
    inside = third + 2 < _REACH
    first = head[rows, np.minimum(third + 1, _REACH - 1)]
    after = (blank >> np.minimum(third + 2, _REACH - 1).astype(np.uint32)) & one
    zero: np.ndarray = found & inside & single & unbroken & (first == _ZERO) & (after == one)
    return zero


def _bit_rows(flags: np.ndarray) -> np.ndarray:
    """Rows of _REACH flags as uint32 masks, bit j standing for column j."""
    packed = np.packbits(flags, axis=1, bitorder="little")
    masks: np.ndarray = np.ascontiguousarray(packed).view("<u4").ravel().astype(np.uint32)
    return masks


def _line_bound(window: np.ndarray, position: int, indented: bool = False) -> int | None:
    """Field 3 of the line at `position` split in Python; None for an indented line that is no arc line."""
    line_ends = np.flatnonzero(window[position:] == _NEWLINE)
    end = position + int(line_ends[0]) if line_ends.size else window.size
    fields = window[position:end].tobytes().split()
    if indented and (not fields or fields[0] != b"a"):
        return None
    return _integer(fields[3] if len(fields) > 3 else b"")


def _integer(text: bytes) -> int:
    if text[:1] in (b"+", b"-"):
        digits = text[1:]
    else:
        digits = text
    if not digits.isdigit():
        raise ValueError(f"an arc line's lower bound {text.decode(errors='replace')!r} is not an integer")
    return int(text)
