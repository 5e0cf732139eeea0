"""Lines of text built from integer columns, for the export writers.

A line is a sequence of parts: literal bytes (the same on every line), int64
columns (one value per line, in decimal), the column forms `shifted`, `magnitude`,
`sign` and `choice`, and ready-made byte matrices (see `matrix`). `render` turns the
lines into one bytes object; `write_rows` and `write_groups` write them to a
binary stream.

The format modules say what the parts of their lines are; the native part
formats them. Written to a file, the lines are formatted in chunks on every core
the process may use, without the interpreter lock, and the chunks are written in
order straight to the file's descriptor: no text of the whole file is ever held.
Lines with matrix parts are made with numpy: each column becomes a right-aligned
digit matrix whose unused leading positions hold the byte 0, the parts are laid
side by side and the 0 bytes are dropped in one pass; literals therefore must not
contain NUL bytes, and such lines take no column forms.
"""

from __future__ import annotations

import fcntl
import io
import os
import queue
import shutil
import tempfile
import threading
from collections.abc import Callable, Sequence
from typing import Any, BinaryIO, Final, TypeAlias

import numpy as np

from .. import _native

Part: TypeAlias = ("bytes | np.ndarray | tuple[str, np.ndarray] | tuple[str, np.ndarray, int] "
                   "| tuple[str, np.ndarray, bytes, bytes]")

# Lines a format module makes at once: large enough to amortise numpy's and the formatter's
# per-call cost, small enough that a slice's columns (a dozen int64 arrays, up to three slices
# alive with QueuedRows) stay a few tens of MB beside the instance.
SLICE_LINES: Final = 1 << 17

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
        elif isinstance(part, tuple):
            raise TypeError(f"a line with a matrix part takes no {part[0]!r} part")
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


def magnitude(values: np.ndarray) -> Part:
    """A part holding the magnitude of each value in decimal; pair it with `sign`."""
    return ("magnitude", _int64(values))


def shifted(values: np.ndarray, by: int) -> Part:
    """A part holding each value plus `by` in decimal (wrapping as int64 sums do), without an
    array of the sums."""
    return ("shifted", _int64(values), int(by))


def sign(values: np.ndarray) -> Part:
    """A part holding "-" for a negative value and "+" otherwise."""
    return ("sign", _int64(values))


def choice(values: np.ndarray, when_zero: bytes, otherwise: bytes) -> Part:
    """A part holding `when_zero` where the value is 0 and `otherwise` where it is not."""
    return ("choice", _int64(values), bytes(when_zero), bytes(otherwise))


def render(parts: Sequence[Part]) -> bytes:
    """All lines of `parts` as one bytes object (every column must have the same length)."""
    if _line_count(parts) == 0:
        return b""
    if all(_is_native(p) for p in parts):
        return _native.render_rows(_native_parts(parts))
    return compress(matrix(parts))


def put(stream: BinaryIO, text: bytes) -> int:
    """Writes `text` and returns how many bytes it was."""
    stream.write(text)
    return len(text)


def write_rows(stream: BinaryIO, parts: Sequence[Part], slice_lines: int = SLICE_LINES) -> int:
    """Writes the lines of `parts` to `stream`; returns the number of bytes written.

    Parameters
    ----------
    stream
        A binary stream; one with a file descriptor (an open file) gets the lines formatted
        on every core and written straight to it, any other slice by slice.
    parts
        Literals and columns of one length (see the module's documentation).
    slice_lines
        Lines formatted at once for a stream without a file descriptor.

    Returns
    -------
    int
        The number of bytes written.

    Raises
    ------
    ValueError
        No column, or columns of different lengths.
    OSError
        A failed write.

    Examples
    --------
    >>> import io, numpy as np
    >>> out = io.BytesIO()
    >>> write_rows(out, [b"a ", np.array([1, -2]), b"\\n"]), out.getvalue()
    (9, b'a 1\\na -2\\n')
    """
    count = _line_count(parts)
    if _descriptor(stream) is not None and all(_is_native(p) for p in parts):
        native = _native_parts(parts)
        return _to_descriptor(stream, lambda fd: _native.write_rows(fd, native))
    written = 0
    for start in range(0, count, slice_lines):
        stop = min(count, start + slice_lines)
        text = render([_rows_of(p, start, stop) for p in parts])
        stream.write(text)
        written += len(text)
    return written


def write_groups(stream: BinaryIO, counts: np.ndarray, head: Sequence[Part], term: Sequence[Part],
                 tail: Sequence[Part]) -> int:
    """Writes groups of lines: for group g, a line of `head` (row g), counts[g] lines of `term`
    (taken in order), then a line of `tail` (row g); returns the number of bytes written.

    An empty part list writes no line. Parts are literals and columns (no matrices); head and
    tail columns have one value per group, term columns counts.sum() values.

    Raises
    ------
    ValueError
        Columns of the wrong length, or a negative count.
    OSError
        A failed write.

    Examples
    --------
    >>> import io, numpy as np
    >>> out = io.BytesIO()
    >>> _ = write_groups(out, np.array([2, 0]), [b"r", np.arange(2), b":\\n"], [b" t", np.arange(2), b"\\n"], [])
    >>> out.getvalue()
    b'r0:\\n t0\\n t1\\nr1:\\n'
    """
    counts = _int64(counts)
    head, term, tail = (_native_parts(parts) for parts in (head, term, tail))
    if _descriptor(stream) is not None:
        return _to_descriptor(stream, lambda fd: _native.write_groups(fd, counts, head, term, tail))
    # A stream without a descriptor gets the same bytes through a spool file.
    with tempfile.TemporaryFile() as spool:
        written = _native.write_groups(spool.fileno(), counts, head, term, tail)
        spool.seek(0)
        shutil.copyfileobj(spool, stream)
    return written


class QueuedRows:
    """Lines (rows, groups and literal text) written in the order given, by one background
    thread, while the caller makes the next parts: the formatter (without the interpreter lock)
    and numpy then run side by side. At most `depth` writes wait; `close` waits for all and
    returns the bytes written.

    Examples
    --------
    >>> import numpy as np, tempfile
    >>> with tempfile.TemporaryFile() as stream:
    ...     with QueuedRows(stream) as out:
    ...         out.rows([np.arange(2), b"\\n"])
    ...         out.rows([np.arange(2, 4), b"\\n"])
    ...     _ = stream.seek(0)
    ...     stream.read(), out.written
    (b'0\\n1\\n2\\n3\\n', 8)
    """

    def __init__(self, stream: BinaryIO, depth: int = 1) -> None:
        self._stream = stream
        self._direct = _descriptor(stream) is not None
        self._queue: queue.Queue[tuple[Any, ...] | None] = queue.Queue(maxsize=depth)
        self._failure: BaseException | None = None
        self.written = 0
        if self._direct:
            stream.flush()
            self._worker: threading.Thread | None = threading.Thread(target=self._drain, name="quendix-rows",
                                                                     daemon=True)
            self._worker.start()
        else:
            self._worker = None

    def rows(self, parts: Sequence[Part]) -> None:
        """Queues the lines of `parts` (see write_rows); raises the failure of an earlier write."""
        if self._failure is not None:
            raise self._failure
        if self._worker is None:
            self.written += write_rows(self._stream, parts)
            return
        _line_count(parts)  # its errors here, in the caller's frame
        if not all(_is_native(p) for p in parts):
            raise TypeError("queued rows are made of literals and columns")
        self._queue.put(("rows", _native_parts(parts)))

    def text(self, data: bytes) -> None:
        """Queues literal bytes."""
        self._queued(("text", bytes(data)))

    def groups(self, counts: np.ndarray, head: Sequence[Part], term: Sequence[Part], tail: Sequence[Part]) -> None:
        """Queues groups of lines (see write_groups)."""
        self._queued(("groups", _int64(counts), *(_native_parts(parts) for parts in (head, term, tail))))

    @property
    def direct(self) -> bool:
        """Whether the lines go straight to a file descriptor (the stream has one)."""
        return self._direct

    def call(self, write: Callable[[int], int]) -> None:
        """Queues write(fd), a writer of its own that returns the bytes it wrote (only when
        `direct`)."""
        if not self._direct:
            raise ValueError("the stream has no file descriptor")
        self._queued(("call", write))

    def settle(self) -> None:
        """Waits until everything queued so far is written; raises the failure of a write."""
        if self._worker is not None:
            self._queue.join()
        if self._failure is not None:
            raise self._failure

    def _queued(self, item: tuple[Any, ...]) -> None:
        if self._failure is not None:
            raise self._failure
        if self._worker is None:
            self.written += self._write(self._stream, item)
            return
        self._queue.put(item)

    @staticmethod
    def _write(stream: BinaryIO, item: tuple[Any, ...]) -> int:
        kind, *args = item
        if kind == "text":
            left = memoryview(args[0])
            while left:  # an unbuffered file may take part of it
                left = left[stream.write(left):]
            return len(args[0])
        if kind == "groups":
            return write_groups(stream, *args)
        if kind == "call":
            written: int = args[0](stream.fileno())
            return written
        return write_rows(stream, args[0])

    def close(self) -> int:
        """Waits for the queued lines; returns the bytes written, or raises the first failure."""
        if self._worker is not None:
            self._queue.put(None)
            self._worker.join()
            self._worker = None
            if self._stream.seekable():
                self._stream.seek(0, os.SEEK_END)
        if self._failure is not None:
            raise self._failure
        return self.written

    def __enter__(self) -> QueuedRows:
        return self

    def __exit__(self, kind: object, error: object, trace: object) -> None:
        if kind is None:
            self.close()
            return
        # Already failing: stop the worker without raising over the caller's exception.
        if self._worker is not None:
            self._failure = self._failure or RuntimeError("stopped")
            self._queue.put(None)
            self._worker.join()
            self._worker = None

    def _drain(self) -> None:
        # Straight to the descriptor: the caller flushed the stream and gives it nothing meanwhile.
        with os.fdopen(self._stream.fileno(), "wb", buffering=0, closefd=False) as raw:
            while (item := self._queue.get()) is not None:
                try:
                    if self._failure is None:
                        self.written += self._write(raw, item)
                except BaseException as failure:  # handed to the caller's thread
                    self._failure = failure
                finally:
                    self._queue.task_done()


def has_descriptor(stream: BinaryIO) -> bool:
    """Whether `stream` has a file descriptor, which the native writers write to."""
    return _descriptor(stream) is not None


def arc_lines(layout: str, capacities: np.ndarray, costs: np.ndarray, *, arcs: np.ndarray | None = None,
              tail: np.ndarray | None = None, head: np.ndarray | None = None, rhs: np.ndarray | None = None,
              row: bytes = b"b", relation: bytes = b" <= ") -> Callable[[int], tuple[int, bool]]:
    """A writer write(fd) of the arcs' lines in one of the export layouts, straight from the
    (M, K) tables: formatted on every core and written in order, one call for the whole section;
    it returns (bytes written, whether a row said " 0 zero").

    Layouts (a line or row per commodity that may use an arc; arcs and commodities from 1):
    mnetgen_arc, mps_column and mps_loop_column (read `tail` and `head`), mps_bound,
    lp_objective, lp_bound, and lp_arc_row (rows `row`<arc> with `relation` and the arc's
    `rhs`; a row without terms is kept, saying " 0 zero", only when zero flow breaks it);
    mnetgen_supply takes the (N, K) supplies as `capacities` and writes `node k value` for each
    non-zero value.
    `arcs`: the positions written, in order (mnetgen names an arc by its place there); every
    arc when None.

    Examples
    --------
    >>> import numpy as np, tempfile
    >>> with tempfile.TemporaryFile() as stream:
    ...     write = arc_lines("lp_bound", np.array([[3, 0], [1, 2]]), np.zeros((2, 2), np.int64))
    ...     written, _ = write(stream.fileno())
    ...     _ = stream.seek(0)
    ...     stream.read()
    b' x1_1 <= 3\n x2_1 <= 1\n x2_2 <= 2\n'
    """
    arguments = (layout, None if arcs is None else _int64(arcs), _int64(capacities), _int64(costs),
                 None if tail is None else _int64(tail), None if head is None else _int64(head),
                 None if rhs is None else _int64(rhs), row, relation)

    def write(fd: int) -> tuple[int, bool]:
        written, zero_column = _native.write_arc_lines(fd, *arguments)
        return int(written), bool(zero_column)

    return write


def write_arc_lines(stream: BinaryIO, write: Callable[[int], tuple[int, bool]]) -> int:
    """Runs an `arc_lines` writer on the stream's descriptor, after what the stream holds;
    returns the bytes written."""
    return _to_descriptor(stream, lambda fd: write(fd)[0])


def order_by_key(keys: np.ndarray, bins: int) -> np.ndarray:
    """The positions of ``keys`` by key, equal keys in position order: what a stable argsort
    gives, in one counting pass (every key lies in [0, bins)).

    Raises
    ------
    ValueError
        A key outside [0, bins).

    Examples
    --------
    >>> order_by_key(np.array([2, 0, 2, 1]), 3)
    array([1, 3, 0, 2])
    """
    keys = np.ascontiguousarray(keys, dtype=np.int64)
    order = np.empty(keys.size, dtype=np.int64)
    _native.order_by_key(keys, bins, order)
    return order


def _descriptor(stream: BinaryIO) -> int | None:
    try:
        return stream.fileno()
    except (AttributeError, OSError, io.UnsupportedOperation):
        return None


def _to_descriptor(stream: BinaryIO, write: Callable[[int], int]) -> int:
    """Runs write(fd) on the stream's descriptor, after what the stream holds and before what it
    is given next; returns what write returns."""
    stream.flush()
    written = write(stream.fileno())
    if stream.seekable():
        # The stream's own idea of its position is stale after writes behind its back.
        stream.seek(0, os.SEEK_END)
    return written


def _int64(values: np.ndarray) -> np.ndarray:
    return np.asarray(values, dtype=np.int64)


def _is_native(part: Part) -> bool:
    return isinstance(part, (bytes, bytearray, tuple)) or part.ndim == 1


def _native_parts(parts: Sequence[Part]) -> list[Part]:
    return [bytes(p) if isinstance(p, (bytes, bytearray)) else p if isinstance(p, tuple) else _int64(p)
            for p in parts]


def _rows_of(part: Part, start: int, stop: int) -> Part:
    if isinstance(part, (bytes, bytearray)):
        return part
    if isinstance(part, tuple):
        return (part[0], part[1][start:stop], *part[2:])
    return part[start:stop]


def _line_count(parts: Sequence[Part]) -> int:
    counts = {int((p[1] if isinstance(p, tuple) else p).shape[0]) for p in parts
              if not isinstance(p, (bytes, bytearray))}
    if len(counts) != 1:
        raise ValueError("text rows need at least one column, and columns of one length")
    return counts.pop()


def write_columns(stream: BinaryIO, table: np.ndarray, negate: bool = False) -> int:
    """Writes one line per column of the (n, k) table: its values space-separated (negated when
    `negate`; written so, without a negated copy); returns the number of bytes written.

    A regular file (not opened for appending) gets the table read row by row, in blocks, on
    every core, each block's piece of every line written at its place; any other stream one
    line at a time (write_line).

    Examples
    --------
    >>> import io, numpy as np
    >>> out = io.BytesIO()
    >>> write_columns(out, np.array([[1, 2], [3, 4]]), negate=True), out.getvalue()
    (12, b'-1 -3\\n-2 -4\\n')
    """
    table = np.asarray(table, dtype=np.int64)
    fd = _descriptor(stream)
    # Each line's place is chosen: a file opened for appending would put every piece at its end.
    if fd is not None and stream.seekable() and not fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND:
        return _to_descriptor(stream, lambda fd: _native.write_columns(fd, table, negate))
    return sum(write_line(stream, -table[:, k] if negate else table[:, k]) for k in range(table.shape[1]))


def write_line(stream: BinaryIO, values: np.ndarray, slice_values: int = SLICE_LINES) -> int:
    """Writes `values` as one line of space-separated integers; returns the number of bytes written."""
    if values.size == 0:
        stream.write(b"\n")
        return 1
    return (write_rows(stream, [values[:-1], b" "], slice_values)
            + write_rows(stream, [values[-1:], b"\n"], slice_values))
