"""Files that appear under their final name only when complete.

Every file the tools write goes through :func:`output_path` or :func:`output_paths`: the data is
written to a temporary file in the target folder, flushed to the device, and renamed over the
final name. On any failure, or when the process is told to stop (Ctrl-C, SIGTERM), the
temporary file is removed and an existing file under the final name is left as it was. Two
processes writing the same name leave one complete file (the last rename wins).
"""

from __future__ import annotations

import contextlib
import os
import signal
import threading
from collections.abc import Iterator, Sequence
from pathlib import Path
from typing import Final

__all__ = ["output_path", "output_paths", "synced_meanwhile", "check_target", "OutputError",
           "clean_up_on_termination"]

_TEMP_PREFIX = ".quendix-"
_TEMP_SUFFIX = ".part"


class OutputError(OSError):
    """A file cannot be written where it was asked for."""


@contextlib.contextmanager
def output_path(final: str | os.PathLike[str]) -> Iterator[str]:
    """Yields a temporary path beside ``final``; when the block ends normally the temporary file
    is flushed to the device and renamed to ``final``, otherwise it is removed.

    Parameters
    ----------
    final
        The name the file takes when complete.

    Yields
    ------
    str
        The temporary file (created empty) to write.

    Raises
    ------
    OutputError
        ``final`` cannot be written (:func:`check_target`).
    OSError
        From the flush or the rename; the temporary file is removed.

    Examples
    --------
    >>> import tempfile
    >>> folder = tempfile.mkdtemp()
    >>> with output_path(os.path.join(folder, "a.txt")) as temporary:
    ...     _ = Path(temporary).write_text("whole")
    >>> sorted(os.listdir(folder))
    ['a.txt']
    """
    with output_paths([final]) as (temporary,):
        yield temporary


@contextlib.contextmanager
def output_paths(finals: Sequence[str | os.PathLike[str]]) -> Iterator[list[str]]:
    """:func:`output_path` for files that belong together: all of them are renamed into place
    after every one is complete, or none is.

    Parameters
    ----------
    finals
        The names the files take.

    Yields
    ------
    list of str
        One temporary file per name, in the same order.

    Raises
    ------
    OutputError, OSError
        As :func:`output_path`; no file takes its name.

    Examples
    --------
    >>> with output_paths(["out.nod", "out.arc"]) as (nodes, arcs):  # doctest: +SKIP
    ...     write_both(nodes, arcs)
    """
    targets = [Path(final) for final in finals]
    for target in targets:
        check_target(target)
    temporaries: list[str] = []
    with _removed_on_termination(temporaries):
        try:
            for target in targets:
                _new_temporary(target, temporaries)
            yield list(temporaries)
            for temporary in temporaries:
                _sync_file(temporary)
            for temporary, target in zip(temporaries, targets):
                os.replace(temporary, target)
            for folder in {target.parent for target in targets}:
                _sync_folder(folder)
            temporaries.clear()
        finally:
            _remove(temporaries)


@contextlib.contextmanager
def synced_meanwhile(path: str) -> Iterator[None]:
    """Flushes the complete file ``path`` to the device on another thread while the block runs.

    The flush mostly waits on the device, so work that needs the file no more (a summary of what
    was written) hides it; the sync before the rename then finds little left to do.

    Parameters
    ----------
    path
        A complete file.

    Raises
    ------
    OSError
        A failed flush, when the block ends.

    Examples
    --------
    >>> with output_path("k3.mcf") as temporary:  # doctest: +SKIP
    ...     write(temporary)
    ...     with synced_meanwhile(temporary):
    ...         summary = summarise(data)
    """
    failures: list[OSError] = []

    def flush() -> None:
        try:
            _sync_file(path)
        except OSError as exc:
            failures.append(exc)

    flushing = threading.Thread(target=flush, name="quendix-sync", daemon=True)
    flushing.start()
    try:
        yield
    finally:
        flushing.join()
    if failures:
        raise failures[0]


def check_target(target: Path) -> None:
    """Raises OutputError when ``target`` cannot be written: its folder is missing, or it is a
    folder or a device.

    Parameters
    ----------
    target
        The file to be written.

    Returns
    -------
    None

    Raises
    ------
    OutputError

    Examples
    --------
    >>> check_target(Path("/dev/null"))
    Traceback (most recent call last):
    ...
    quendix_tools.atomic.OutputError: cannot write /dev/null: it is not a regular file
    """
    folder = target.parent
    if not folder.is_dir():
        raise OutputError(f"cannot write {target}: the folder {folder} does not exist")
    if target.is_dir():
        raise OutputError(f"cannot write {target}: it is a directory")
    if target.exists() and not target.is_file():
        raise OutputError(f"cannot write {target}: it is not a regular file")


def _new_temporary(target: Path, temporaries: list[str]) -> None:
    """Creates an empty temporary file beside ``target`` with the usual permissions. Its name
    joins ``temporaries`` before the file exists, so that SIGTERM at any moment finds it."""
    mode = 0o666 & ~_umask()
    for _ in range(100):
        # os.urandom is what secrets.token_hex reads, without the import of hmac and OpenSSL.
        temporary = os.path.join(target.parent, f"{_TEMP_PREFIX}{target.name}.{os.urandom(4).hex()}{_TEMP_SUFFIX}")
        temporaries.append(temporary)
        try:
            handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
        except FileExistsError:
            temporaries.pop()
            continue
        except BaseException:
            temporaries.pop()
            raise
        os.close(handle)
        return
    raise OutputError(f"cannot write {target}: no free temporary name beside it")


_umask_lock = threading.Lock()


def _umask() -> int:
    # The umask can only be read by setting it; the lock keeps two threads from reading each
    # other's temporary 0 and leaving it in place.
    with _umask_lock:
        umask = os.umask(0)
        os.umask(umask)
    return umask


def _sync_file(path: str) -> None:
    handle = os.open(path, os.O_RDONLY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)


def _sync_folder(folder: Path) -> None:
    try:
        handle = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(handle)
    except OSError:
        pass  # some file systems cannot sync a folder; the rename itself has happened
    finally:
        os.close(handle)


def _remove(paths: list[str]) -> None:
    for path in paths:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
    paths.clear()


# Temporary files of every output in progress, removed when SIGTERM ends the process.
_in_progress: list[list[str]] = []
_lock = threading.Lock()
_previous_handler: object = None


@contextlib.contextmanager
def _removed_on_termination(temporaries: list[str]) -> Iterator[None]:
    with _lock:
        _in_progress.append(temporaries)
        _install_handler()
    try:
        yield
    finally:
        with _lock:
            _in_progress.remove(temporaries)


def clean_up_on_termination() -> None:
    """Installs the SIGTERM handler that removes temporary files now, from the main thread:
    call it before writing from other threads, which cannot install a signal handler.

    Parameters
    ----------
    None

    Raises
    ------
    Nothing; outside the main thread, or when the program handles SIGTERM itself, it does nothing.

    Examples
    --------
    >>> clean_up_on_termination()
    """
    with _lock:
        _install_handler()


def _install_handler() -> None:
    global _previous_handler
    if _previous_handler is not None or threading.current_thread() is not threading.main_thread():
        return
    previous = signal.getsignal(signal.SIGTERM)
    if previous not in (signal.SIG_DFL, None):
        _previous_handler = previous  # the program handles SIGTERM itself; leave it be
        return
    _previous_handler = previous
    signal.signal(signal.SIGTERM, _on_terminate)


def _on_terminate(signum: int, frame: object) -> None:
    for temporaries in list(_in_progress):
        for path in temporaries:
            with contextlib.suppress(OSError):
                os.unlink(path)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


# Seconds between flushes of a file written by one long native call (FlushBehind): often enough
# that the device keeps pace with the writes, seldom enough that each flush has data to move.
FLUSH_EVERY: Final = 0.1


class FlushBehind:
    """Flushes what a regular file holds so far to the device on another thread, at each
    `checkpoint`, while the caller writes on: the device takes a file's data in the time of its
    flush, not of its writes, so a flush at the end alone (the one before the rename) waits for all
    of it. Flushes never queue: checkpoints during a flush ask for one more after it. With `every`
    (seconds), a flush also starts that long after the last one ended, for writers that give no
    checkpoint (one native call for a whole file). `close` waits until the flush asked for last is
    done and raises the failure of any.

    Examples
    --------
    >>> import tempfile
    >>> with tempfile.TemporaryFile() as stream, FlushBehind(stream.fileno()) as behind:
    ...     _ = stream.write(b"first part")
    ...     stream.flush()
    ...     behind.checkpoint()
    """

    def __init__(self, fd: int, every: float | None = None) -> None:
        self._fd = fd
        self._every = every
        self._wanted = threading.Event()
        self._asked = 0
        self._closing = False
        self._failure: OSError | None = None
        self._worker = threading.Thread(target=self._run, name="quendix-flush", daemon=True)
        self._worker.start()

    def checkpoint(self) -> None:
        """Asks for a flush of what the file holds now (its writes so far have returned)."""
        self._asked += 1
        self._wanted.set()

    def close(self) -> None:
        """Waits for the flushes asked for; raises the first failed flush."""
        self._stop()
        if self._failure is not None:
            raise self._failure

    def __enter__(self) -> FlushBehind:
        return self

    def __exit__(self, kind: object, error: object, trace: object) -> None:
        if kind is None:
            self.close()
            return
        # Already failing: wait for the thread (it uses the descriptor) without raising over that.
        self._stop()

    def _stop(self) -> None:
        self._closing = True
        self._wanted.set()
        self._worker.join()

    def _run(self) -> None:
        done = 0
        while True:
            due = not self._wanted.wait(self._every) and not self._closing  # its time has come
            self._wanted.clear()
            # After the clear: a checkpoint or close from now on wakes the next wait.
            while (due or self._asked != done) and self._failure is None:
                due = False
                done = self._asked
                try:
                    os.fdatasync(self._fd)
                except OSError as failure:  # handed to the caller at close
                    self._failure = failure
            if self._closing:
                return
