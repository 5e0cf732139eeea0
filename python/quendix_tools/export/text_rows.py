"""Lines of text built from integer columns with numpy, for the export writers.

A line is a sequence of parts: literal bytes (the same on every line), int64
columns (one value per line) and ready-made byte matrices (see `matrix`). `render` turns the lines into one bytes object;
`write_rows` does the same in slices of lines straight into a binary stream, so
memory stays bounded whatever the number of lines.

Lines of literals and int64 columns are made by the native part (one pass, the
exact size computed first). Lines with matrix parts are made with numpy: each
column becomes a right-aligned digit matrix whose unused leading positions hold
the byte 0, the parts are laid side by side and the 0 bytes are dropped in one
pass; literals therefore must not contain NUL bytes.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import BinaryIO, Final, TypeAlias

import numpy as np

from .. import _native

Part: TypeAlias = "bytes | np.ndarray"

# Lines rendered per slice: large enough to amortise numpy's per-call cost,
# small enough that a slice's matrix (lines x line width) stays in the tens of MB.
SLICE_LINES: Final = 1 << 19

_UINT32_LIMIT: Final = 1 << 32


def digit_matrix(values: np.ndarray) -> np.ndarray:
    """Decimal text of signed integers as an (n, width) uint8 matrix, right aligned, padded with 0 bytes."""
    values = np.asarray(values, dtype=np.int64)
    count = values.size
    negative = values < 0
    # Two's-complement negation in uint64 gives the magnitude of every int64, the minimum included.
    magnitude = values.astype(np.uint64)
    has_negative = bool(negative.any())
    if has_negative:
        np.negative(magnitude, out=magnitude, where=negative)
    largest = int(magnitude.max()) if count else 0
    width = len(str(largest))
    if largest < _UINT32_LIMIT:
        magnitude = magnitude.astype(np.uint32)
    kind = magnitude.dtype.type
    columns = np.empty((width + has_negative, count), dtype=np.uint8)
    digits = columns[has_negative:]
    rest = magnitude
    ten = kind(10)
    for j in range(width - 1, -1, -1):
        quotient = rest // ten
        digits[j] = rest - quotient * ten
        rest = quotient
    digits += 48
    # Leading zeros become padding; the last digit always stays.
    for j in range(width - 1):
        digits[j] *= magnitude >= kind(10 ** (width - 1 - j))
    if has_negative:
        # The sign may sit left of the padding: padding is dropped anyway.
        columns[0] = np.where(negative, ord("-"), 0)
    return columns.T


def matrix(parts: Sequence[Part]) -> np.ndarray:
    """The lines of `parts` as an (n, width) uint8 matrix, each line padded with 0 bytes.

    A part is literal bytes, an int64 column, or an (n, w) uint8 matrix (such as
    `signs`) taken as it is.
    """
    count = _line_count(parts)
    blocks = []
    for part in parts:
        if isinstance(part, (bytes, bytearray)):
            if part:
                blocks.append(np.broadcast_to(np.frombuffer(bytes(part), dtype=np.uint8), (count, len(part))))
        elif part.ndim == 2:
            blocks.append(part)
        else:
            blocks.append(digit_matrix(part))
    if not blocks:
        return np.zeros((count, 0), dtype=np.uint8)
    return np.concatenate(blocks, axis=1)


def compress(lines: np.ndarray) -> bytes:
    """The text of a padded line matrix: its bytes without the 0 padding."""
    return lines.tobytes().translate(None, b"\0")


def render(parts: Sequence[Part]) -> bytes:
    """All lines of `parts` as one bytes object (every column must have the same length)."""
    if _line_count(parts) == 0:
        return b""
    if all(isinstance(p, (bytes, bytearray)) or p.ndim == 1 for p in parts):
        return _native.render_rows([bytes(p) if isinstance(p, (bytes, bytearray))
                                    else np.asarray(p, dtype=np.int64) for p in parts])
    return compress(matrix(parts))


def signs(values: np.ndarray) -> np.ndarray:
    """An (n, 1) part holding "-" for negative values and "+" otherwise; pair it with abs(values)."""
    return np.where(np.asarray(values) < 0, ord("-"), ord("+")).astype(np.uint8)[:, None]


def interleave(headers: np.ndarray, terms: np.ndarray, tails: np.ndarray, counts: np.ndarray) -> bytes:
    """Text of groups of lines: for group r, headers[r], then counts[r] lines of `terms` (taken in order), then tails[r].

    All three are padded line matrices (see `matrix`).
    """
    groups = counts.size
    width = max(headers.shape[1], terms.shape[1], tails.shape[1])
    out = np.zeros((2 * groups + terms.shape[0], width), dtype=np.uint8)
    first = np.zeros(groups, dtype=np.int64)
    np.cumsum(counts[:-1] + 2, out=first[1:])
    out[first, :headers.shape[1]] = headers
    out[first + counts + 1, :tails.shape[1]] = tails
    term_place = np.ones(out.shape[0], dtype=bool)
    term_place[first] = False
    term_place[first + counts + 1] = False
    out[term_place, :terms.shape[1]] = terms
    return compress(out)


def put(stream: BinaryIO, text: bytes) -> int:
    """Writes `text` and returns how many bytes it was."""
    stream.write(text)
    return len(text)


def write_rows(stream: BinaryIO, parts: Sequence[Part], slice_lines: int = SLICE_LINES) -> int:
    """Writes the lines of `parts` to `stream` slice by slice; returns the number of bytes written."""
    count = _line_count(parts)
    written = 0
    for start in range(0, count, slice_lines):
        stop = min(count, start + slice_lines)
        text = render([p if isinstance(p, (bytes, bytearray)) else p[start:stop] for p in parts])
        stream.write(text)
        written += len(text)
    return written


def _line_count(parts: Sequence[Part]) -> int:
    counts = {int(p.shape[0]) for p in parts if not isinstance(p, (bytes, bytearray))}
    if len(counts) != 1:
        raise ValueError("text rows need at least one column, and columns of one length")
    return counts.pop()


def write_line(stream: BinaryIO, values: np.ndarray, slice_values: int = SLICE_LINES) -> int:
    """Writes `values` as one line of space-separated integers; returns the number of bytes written."""
    if values.size == 0:
        stream.write(b"\n")
        return 1
    written = 0
    for start in range(0, values.size, slice_values):
        text = render([values[start:start + slice_values], b" "])
        if start + slice_values >= values.size:
            text = text[:-1] + b"\n"
        stream.write(text)
        written += len(text)
    return written
