"""Input files: checked, told apart by kind without consuming them, and loaded.

A regular file is peeked at and then read by the module's readers from its own path. A pipe
or device (``cat big.min | quendix info /dev/stdin``) can be read only once, so it is copied
into a temporary file first, within limits of bytes and of waiting, and the readers read the
copy; messages still name what the user gave.
"""

from __future__ import annotations

import contextlib
import importlib
import os
import stat
import threading
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, BinaryIO, Final

import quendix
from quendix_tools.background import Background
from quendix_tools.file_kind import (FOREIGN_KINDS, HEAD_BYTES, MIN, MNETGEN, MNETGEN_SUFFIXES, MULTI_COMMODITY, PPRN,
                                     FileKind, describe_kind, kind_of)

from .errors import CliError, reported_as
from .read_ahead import ReadAhead, read_ahead, read_ahead_peeked

if TYPE_CHECKING:
    # The survey's module brings numpy: imported when the lines are surveyed, beside the read.
    from quendix_tools.survey import LineSurvey

__all__ = ["MIN", "MULTI_COMMODITY", "Input", "file_kind", "opened_input", "load", "load_surveyed", "load_min",
           "read_ahead", "read_ahead_peeked", "ReadAhead",
           "load_multi_commodity"]

# A pipe or device is copied up to this many bytes (and never past the temporary folder's free
# space), and given up on after this many seconds without data.
SPOOL_LIMIT_BYTES: Final = 64 << 30
SPOOL_IDLE_SECONDS: Final = 60.0
_SPOOL_CHUNK: Final = 1 << 20
_SPOOL_SPACE_MARGIN: Final = 64 << 20


class Input:
    """An input file: ``path`` is what the readers open, ``name`` what messages say.

    A plain class: dataclasses brings inspect (about 15 ms of imports before a read could start)."""

    __slots__ = ("path", "name", "kind")

    def __init__(self, path: str, name: str, kind: FileKind) -> None:
        self.path = path
        self.name = name
        self.kind = kind

    def __repr__(self) -> str:
        return f"Input(path={self.path!r}, name={self.name!r}, kind={self.kind!r})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Input):
            return NotImplemented
        return (self.path, self.name, self.kind) == (other.path, other.name, other.kind)

    def __hash__(self) -> int:
        return hash((self.path, self.name, self.kind))

    @property
    def copied(self) -> bool:
        return self.path != self.name


@contextlib.contextmanager
def opened_input(name: str, command: str | None = None) -> Iterator[Input]:
    """The input ``name`` ready for the readers; a copy of a pipe or device is removed at the end.
    A file of a format the exports write is refused naming its kind (``command`` names the
    command in the message)."""
    info = _checked_stat(name)
    if stat.S_ISREG(info.st_mode):
        with reported_as(f"cannot read {name}"), open(name, "rb") as stream:
            head = stream.read(HEAD_BYTES)
        yield Input(name, name, readable_kind(name, kind_of(head, name), command))
        return
    # Only a pipe or device needs these (tempfile alone brings random, hashlib and shutil).
    import tempfile

    handle, copy = tempfile.mkstemp(prefix="quendix-input-", suffix=".txt")
    try:
        with os.fdopen(handle, "wb") as sink:
            head = _spool(name, sink, os.path.dirname(copy), command)
        yield Input(copy, name, readable_kind(name, kind_of(head, name), command))
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(copy)


def file_kind(name: str, command: str | None = None) -> FileKind:
    """The kind of the regular file ``name`` (for commands that hand the path on to readers of
    their own; a pipe or device could be read only once, so it is refused)."""
    info = _checked_stat(name)
    if not stat.S_ISREG(info.st_mode):
        raise CliError(f"{name} is a pipe or device; this command needs a regular file")
    with reported_as(f"cannot read {name}"), open(name, "rb") as stream:
        return readable_kind(name, kind_of(stream.read(HEAD_BYTES), name), command)


def readable_kind(name: str, kind: str, command: str | None = None) -> FileKind:
    """``kind`` when our readers read it; a kind the exports write is refused in one line naming it."""
    if kind in FOREIGN_KINDS:
        raise CliError(foreign_message(name, kind, command))
    return kind  # type: ignore[return-value]


def foreign_message(name: str, kind: str, command: str | None = None) -> str:
    # A command that names itself is one of the solver commands, which read multi-commodity files.
    wanted = f"{command} needs a multi-commodity file" if command else "this command reads .min and multi-commodity files"
    text = f"{name} is {describe_kind(kind)}; {wanted}"
    if kind in (MNETGEN, PPRN):
        base = name[:-4] if kind == MNETGEN and name.lower().endswith(MNETGEN_SUFFIXES) else name
        text += f" (quendix import {base} --format {kind} -o OUT.mcf makes one of it)"
    return text


def _checked_stat(name: str) -> os.stat_result:
    try:
        info = os.stat(name)
    except FileNotFoundError:
        raise CliError(f"{name}: no such file") from None
    except OSError as exc:
        raise CliError(f"{name}: {exc.strerror or exc}") from None
    if stat.S_ISDIR(info.st_mode):
        raise CliError(f"{name}: is a directory, not a file")
    return info


def _spool(name: str, sink: BinaryIO, folder: str, command: str | None = None) -> bytes:
    """Copies the pipe or device ``name`` into ``sink``; returns its first HEAD_BYTES bytes."""
    import errno
    import select
    import shutil

    limit = min(SPOOL_LIMIT_BYTES, max(0, shutil.disk_usage(folder).free - _SPOOL_SPACE_MARGIN))
    with reported_as(f"cannot read {name}"):
        # Without blocking: a FIFO that no writer opens then runs into the idle limit below.
        source = os.open(name, os.O_RDONLY | os.O_NONBLOCK)
    head = b""
    copied = 0
    try:
        while True:
            ready, _, _ = select.select([source], [], [], SPOOL_IDLE_SECONDS)
            if not ready:
                raise CliError(f"{name}: no data for {SPOOL_IDLE_SECONDS:.0f} s", "a pipe or device is read to its "
                               "end before the work starts; give a file, or make sure the writer finishes")
            try:
                chunk = os.read(source, _SPOOL_CHUNK)
            except BlockingIOError:
                continue
            except OSError as exc:
                if exc.errno == errno.EINTR:
                    continue
                raise CliError(f"cannot read {name}: {exc.strerror or exc}") from None
            if not chunk:
                break
            if len(head) < HEAD_BYTES:
                head += chunk[: HEAD_BYTES - len(head)]
                if len(head) >= HEAD_BYTES or len(chunk) < _SPOOL_CHUNK:
                    _check_text_head(name, head, command)
            copied += len(chunk)
            if copied > limit:
                raise CliError(f"{name}: more than {limit} bytes from a pipe or device; stopped copying it",
                               "save the data to a file and give the file")
            sink.write(chunk)
    finally:
        os.close(source)
    _check_text_head(name, head, command)
    return head


def _check_text_head(name: str, head: bytes, command: str | None = None) -> None:
    """Refuses a stream whose start is no instance text (``/dev/zero``, ``/dev/urandom``, ``yes``)."""
    if b"\0" in head:
        raise CliError(f"{name}: holds NUL bytes; not a .min or multi-commodity text file")
    readable_kind(name, kind_of(head, name), command)
    for raw in head.split(b"\n")[:-1] if len(head) >= HEAD_BYTES else head.split(b"\n"):
        fields = raw.split()
        if not fields or fields[0][:1] == b"c" or fields[0] in (b"p", b"n", b"a"):
            return
    if head:
        raise CliError(f"{name}: no problem, node, arc or comment line in its first {len(head)} bytes; "
                       "not a .min or multi-commodity file")


def load(source: Input, lines: Callable[[], LineSurvey] | None = None, ahead: ReadAhead | None = None) -> (
        quendix.NetworkInstance | quendix.ParsedMulticommodityInstance):
    """Reads the file with the reader of its kind. When the reader fails, what a survey of the
    lines finds (a line ahead of the problem line, a short header) becomes the hint: ``lines``
    gives that survey when one is under way, else one is made then. A file read ahead of time
    (:func:`read_ahead`, :func:`read_ahead_peeked`) of the same path and kind is taken from
    ``ahead``."""
    multi_commodity = source.kind == MULTI_COMMODITY
    try:
        if ahead is not None and ahead.path == source.path and ahead.kind == source.kind:
            with reported_as(f"cannot load {source.name}", source.path, source.name):
                return ahead.result()
        if multi_commodity:
            return load_multi_commodity(source)
        return load_min(source)
    except CliError as exc:
        with contextlib.suppress(Exception):
            from quendix_tools.survey import line_findings, problems, survey_lines

            found = problems(line_findings(lines() if lines is not None else survey_lines(source.path),
                                           multi_commodity))
            if found:
                exc.hint = "; ".join(finding.located(source.name) for finding in found[:3])
        raise


def load_surveyed(source: Input, meanwhile: Sequence[str] = (), ahead: ReadAhead | None = None) -> tuple[
        quendix.NetworkInstance | quendix.ParsedMulticommodityInstance, Callable[[], LineSurvey]]:
    """:func:`load`, and the survey of the lines, which the second value gives when called.

    While the file is read, another thread imports the modules named in ``meanwhile`` (what the
    work after the read needs: an import holds the interpreter lock, which the reader does not).
    The survey (native, without the lock, on every core) starts once the read has ended: beside
    the reader, which keeps every core busy, it would only stretch the read; after it, it runs
    while the caller's own work on the record begins. A read started earlier is taken from
    ``ahead`` (as :func:`load` takes it)."""
    read = threading.Event()
    surveyed = Background(lambda: _survey_after_imports(source.path, meanwhile, read), "quendix-survey")

    def lines() -> LineSurvey:
        read.set()
        with reported_as(f"cannot read {source.name}"):
            return surveyed.result()

    try:
        record = load(source, lines, ahead)
    finally:
        read.set()
    return record, lines


def _survey_after_imports(path: str, modules: Sequence[str], read: threading.Event) -> LineSurvey:
    """Imports ``modules``, waits for ``read`` and surveys the lines of ``path``."""
    from quendix_tools.survey import survey_lines

    for module in modules:
        importlib.import_module(module)
    read.wait()
    return survey_lines(path)


def load_min(source: Input) -> quendix.NetworkInstance:
    with reported_as(f"cannot load {source.name}", source.path, source.name):
        return quendix.load_min_instance(source.path)


def load_multi_commodity(source: Input) -> quendix.ParsedMulticommodityInstance:
    with reported_as(f"cannot load {source.name}", source.path, source.name):
        return quendix.load_multi_commodity_instance(source.path)
