"""User-facing failures: one exception type, and the translation of module errors into it."""

from __future__ import annotations

import re
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Final

from quendix_tools.messages import describe


class CliError(Exception):
    """A failure the user can fix; reported on stderr (one line, and a hint line where the
    message's own words would puzzle) with exit status 2."""

    def __init__(self, message: str, hint: str | None = None) -> None:
        super().__init__(message)
        self.hint = hint


@contextmanager
def reported_as(what: str, path: str | None = None, shown: str | None = None) -> Iterator[None]:
    """Turns any failure raised inside the block into a CliError.

    A read error that carries a ``FILE:LINE`` note becomes ``FILE:LINE: message``, the file
    named as the user wrote it (``shown``; ``path`` is what was opened); anything else becomes
    ``what: message``. The extension raises OSError, RuntimeError and argument errors, and for
    a violated precondition an internal error derived from BaseException, so that
    ``except Exception`` alone would let it through.
    """
    try:
        yield
    except (KeyboardInterrupt, SystemExit, CliError):
        raise
    except BaseException as exc:  # noqa: BLE001 - see the docstring
        raise translated(exc, what, path, shown) from exc


def translated(exc: BaseException, what: str, path: str | None = None, shown: str | None = None) -> CliError:
    text = describe(exc)
    hint = hint_for(text)
    place = located(exc, path, shown)
    if place is not None:
        return CliError(f"{place}: {text}", hint)
    if isinstance(exc, FileNotFoundError) and shown is not None:
        return CliError(f"{shown}: no such file")
    return CliError(f"{what}: {text}", hint)


# A reader's note: "FILE:LINE: detail" or "FILE:LINE" (the detail may name the field).
_NOTE: Final = re.compile(r"^(?P<file>.+?):(?P<line>\d+)(?::\s*(?P<detail>.*))?$")


def located(exc: BaseException, path: str | None, shown: str | None) -> str | None:
    """``FILE:LINE`` (and the note's detail) from the reader's note on ``exc``, if any."""
    for note in getattr(exc, "__notes__", None) or ():
        match = _NOTE.match(note.strip())
        if match is None:
            continue
        file = match["file"]
        if path is not None and shown is not None and file == path:
            file = shown
        detail = (match["detail"] or "").strip()
        if detail and detail != describe(exc):
            return f"{file}:{match['line']}: {detail}"
        return f"{file}:{match['line']}"
    return None


# Reader messages whose words are the implementation's, and what they mean for a file.
_HINTS: Final = [
    (re.compile(r"invalid digit found in string"),
     "a number field holds something other than an optional sign and decimal digits"),
    (re.compile(r"number too (large|small) to fit in target type"),
     "a number is outside the 64-bit integer range (K and the seed: 0 to 18446744073709551615)"),
    (re.compile(r"index out of bounds: the len is (\d+) but the index is (\d+)"),
     "a line has fewer fields than its kind needs (a problem line of a multi-commodity file has 11, "
     "a .min one 4; a node line at least 3; an arc line at least 6)"),
    (re.compile(r"range end index (\d+) out of range for slice of length (\d+)"),
     "an arc line has fewer per-commodity values than the problem line's K and flags call for "
     "(a truncated file, or K edited by hand?)"),
    (re.compile(r"stream did not contain valid UTF-8"),
     "the file is not UTF-8 text: a binary file, another encoding, or a damaged copy"),
    (re.compile(r"invalid float literal"), "the problem line's zeroing fraction (field 9) is not a number"),
    (re.compile(r"capacity overflow"), "the problem line's arc count is negative"),
    (re.compile(r"not enough memory"),
     "the instance's tables do not fit in this machine's memory; use fewer commodities or a smaller network"),
]


def hint_for(text: str) -> str | None:
    for pattern, hint in _HINTS:
        if pattern.search(text):
            return hint
    return None
