"""User-facing failures: one exception type and the translation of module errors into it."""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager


class CliError(Exception):
    """A failure the user can fix; reported as one line on stderr with exit status 2."""


@contextmanager
def reported_as(what: str) -> Iterator[None]:
    """Turns any failure raised inside the block into a CliError starting with `what`.

    The extension raises OSError, RuntimeError and argument errors, and for a
    violated precondition an internal error derived from BaseException, so
    that `except Exception` alone would let it through.
    """
    try:
        yield
    except (KeyboardInterrupt, SystemExit, CliError):
        raise
    except BaseException as exc:  # noqa: BLE001 - see the docstring
        raise CliError(f"{what}: {describe(exc)}") from exc


def describe(exc: BaseException) -> str:
    """The exception's text on one line, or its type name when it has none."""
    if isinstance(exc, MemoryError):
        return "not enough memory" + (f" ({exc})" if str(exc) else "")
    return " ".join(str(exc).split()) or type(exc).__name__
