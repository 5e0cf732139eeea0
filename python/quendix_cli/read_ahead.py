"""Files read on another thread before the command needs them: both readers run without the
interpreter lock, so a read started early runs beside the command's option checks and imports.

Apart from :mod:`quendix_cli.files` so that starting a read imports little (the reader, the
peek at a file's head and a thread): ``quendix info`` starts its read before anything else.
"""

from __future__ import annotations

import os
import stat

import quendix
from quendix_tools.background import Background
from quendix_tools.file_kind import HEAD_BYTES, MIN, MULTI_COMMODITY, FileKind, kind_of

__all__ = ["ReadAhead", "read_ahead", "read_ahead_peeked"]


class ReadAhead:
    """A file read on another thread by the reader of ``kind`` (both readers run without the
    interpreter lock) while the command checks its options and imports what it needs."""

    def __init__(self, path: str, kind: FileKind = MIN) -> None:
        self.path = path
        self.kind = kind
        reader = quendix.load_multi_commodity_instance if kind == MULTI_COMMODITY else quendix.load_min_instance
        self._read: Background[quendix.NetworkInstance | quendix.ParsedMulticommodityInstance] = Background(
            lambda: reader(path), "quendix-read")

    def result(self) -> quendix.NetworkInstance | quendix.ParsedMulticommodityInstance:
        """The record, or what the reader raised."""
        return self._read.result()


def read_ahead(name: str) -> ReadAhead | None:
    """Starts reading ``name`` when it is a regular file (a pipe could be read only once: it is
    copied first, by :func:`quendix_cli.files.opened_input`). What the read raises comes out of
    :func:`quendix_cli.files.load` when the command gets that far; a command that stops earlier
    leaves the daemon thread to end with the process."""
    try:
        regular = stat.S_ISREG(os.stat(name).st_mode)
    except (OSError, ValueError):
        return None
    return ReadAhead(name) if regular else None


def read_ahead_peeked(name: str) -> ReadAhead | None:
    """Starts reading ``name`` with the reader its head calls for, when it is a regular file of
    a kind our readers read; else None, and nothing is reported: :func:`quendix_cli.files.opened_input`
    then looks at the file again and says what it finds, as it would have without this."""
    try:
        if not stat.S_ISREG(os.stat(name).st_mode):
            return None
        with open(name, "rb") as stream:
            kind = kind_of(stream.read(HEAD_BYTES), name)
    except (OSError, ValueError):
        return None
    if kind not in (MIN, MULTI_COMMODITY):
        return None
    return ReadAhead(name, kind)
