"""How the package words things for people: a failure on one line, a size in bytes.

Every command and every worker that reports a failure or a size uses these, so that the same
exception or the same size reads the same wherever it is shown.
"""

from __future__ import annotations

__all__ = ["describe", "format_bytes"]

_BYTE_UNITS = ("bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB")


def describe(exc: BaseException, notes: bool = False) -> str:
    """The exception's text on one line, or its type name when it has none.

    Parameters
    ----------
    exc
        Any exception, including the module's internal error (derived from BaseException).
    notes
        Append the exception's notes (a reader's ``FILE:LINE``), each after ``; ``.

    Returns
    -------
    str
        One line; a MemoryError reads ``not enough memory`` with its own text in parentheses.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> describe(ValueError("a\\n  b"))
    'a b'
    >>> describe(MemoryError())
    'not enough memory'
    >>> exc = OSError("bad field")
    >>> exc.add_note("x.min:3")
    >>> describe(exc, notes=True)
    'bad field; x.min:3'
    """
    if isinstance(exc, MemoryError):
        text = "not enough memory" + (f" ({' '.join(str(exc).split())})" if str(exc) else "")
    else:
        text = " ".join(str(exc).split()) or type(exc).__name__
    if not notes:
        return text
    return "; ".join([text, *(" ".join(str(note).split()) for note in getattr(exc, "__notes__", ()))])


def format_bytes(size: int) -> str:
    """A byte count in binary units with one decimal (``305.2 MiB``), exact below 1 KiB.

    Parameters
    ----------
    size
        A count of bytes, at least 0.

    Returns
    -------
    str

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> format_bytes(512)
    '512 bytes'
    >>> format_bytes(320_000_000)
    '305.2 MiB'
    """
    value = float(size)
    for unit in _BYTE_UNITS[:-1]:
        if value < 1024:
            return f"{size} bytes" if unit == "bytes" else f"{value:.1f} {unit}"
        value /= 1024
    return f"{value:.1f} {_BYTE_UNITS[-1]}"
