"""A suite folder held by one run at a time, and the temporary files of runs that died.

``quendix suite`` holds ``DIR/.quendix-suite.lock`` (an ``flock`` lock, which the system
releases when the holder dies however it dies) for its whole run, with the holder's pid, host
and command written in it. A second run on the same folder is refused and told who holds it.
With the lock held, every temporary file of the tools in the folder belongs to a run that is
over, and is removed. Verification scratch lives in the system's temporary folder, named for
the pid of the process that made it, and is removed once that process is gone.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import json
import os
import shutil
import socket
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Final

__all__ = ["LOCK_NAME", "FolderBusy", "FolderLock", "hold_folder", "remove_stale_temporaries", "scratch_folder",
           "remove_stale_scratch", "SCRATCH_PREFIX"]

LOCK_NAME: Final = ".quendix-suite.lock"
# What the atomic writer names its temporary files: .quendix-<final name>.<8 hex>.part
_PART_PREFIX: Final = ".quendix-"
_PART_SUFFIX: Final = ".part"
# Scratch of a verification: quendix-verify-<pid>-<random>, in the temporary folder
SCRATCH_PREFIX: Final = "quendix-verify-"
# What verification once left in the suite folder itself.
_OLD_SCRATCH_PREFIX: Final = ".quendix-verify-"


class FolderBusy(OSError):
    """Another run holds the folder; the message names it."""


class FolderLock:
    """The lock of one suite folder, held from :meth:`acquire` to :meth:`release`."""

    def __init__(self, folder: str | os.PathLike[str]):
        self.folder = os.fspath(folder)
        self.path = os.path.join(self.folder, LOCK_NAME)
        self._handle: int | None = None

    def acquire(self, command: str | None = None) -> None:
        """Takes the lock at once or raises FolderBusy naming the holder (OSError when the
        folder cannot be written: the lock file cannot be made)."""
        while True:
            handle = os.open(self.path, os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o644)
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as exc:
                holder = _holder(handle)
                os.close(handle)
                if exc.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                    raise FolderBusy(errno.EWOULDBLOCK, f"{self.folder} is in use by another suite run ({holder}); "
                                     f"wait for it to end, or choose another folder") from None
                raise
            # The holder before us removes the file as it releases: a lock on a file no longer
            # under the name locks nothing, so take the new one.
            try:
                same = os.path.samestat(os.fstat(handle), os.stat(self.path))
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(handle)
        os.ftruncate(handle, 0)
        about = {"pid": os.getpid(), "host": socket.gethostname(), "command": command or " ".join(sys.argv),
                 "since": time.strftime("%Y-%m-%d %H:%M:%S")}
        os.write(handle, (json.dumps(about) + "\n").encode())
        self._handle = handle

    def release(self) -> None:
        if self._handle is None:
            return
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.path)  # while still locked: whoever waits opens a new file
        os.close(self._handle)
        self._handle = None


def _holder(handle: int) -> str:
    try:
        about = json.loads(os.pread(handle, 4096, 0) or b"{}")
        return f"pid {about['pid']} on {about['host']} since {about['since']}: {about['command']}"
    except (OSError, ValueError, KeyError, TypeError):
        return "holder unknown"


@contextlib.contextmanager
def hold_folder(folder: str | os.PathLike[str], command: str | None = None) -> Iterator[FolderLock]:
    """Holds the folder's lock for the block, after removing the temporaries of runs that died."""
    lock = FolderLock(folder)
    lock.acquire(command)
    try:
        remove_stale_temporaries(folder)
        yield lock
    finally:
        lock.release()


def remove_stale_temporaries(folder: str | os.PathLike[str]) -> list[str]:
    """Removes the tools' temporary files (and old verification scratch) in ``folder``; call it
    with the folder's lock held, when no run of ours writes there. Returns the names removed."""
    removed: list[str] = []
    with os.scandir(folder) as entries:
        for entry in entries:
            name = entry.name
            if name.startswith(_PART_PREFIX) and name.endswith(_PART_SUFFIX) and entry.is_file(follow_symlinks=False):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(entry.path)
                removed.append(name)
            elif name.startswith(_OLD_SCRATCH_PREFIX) and entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path, ignore_errors=True)
                removed.append(name)
    return removed


@contextlib.contextmanager
def scratch_folder() -> Iterator[str]:
    """A new folder in the temporary folder (TMPDIR) for instances made only to be hashed,
    removed with everything in it when the block ends."""
    path = tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{os.getpid()}-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def remove_stale_scratch() -> list[str]:
    """Removes verification scratch in the temporary folder whose process is gone (killed before
    it could clean up). Only this user's folders are looked at. Returns the paths removed."""
    removed: list[str] = []
    base = Path(tempfile.gettempdir())
    try:
        candidates = list(base.glob(f"{SCRATCH_PREFIX}*-*"))
    except OSError:
        return removed
    for path in candidates:
        pid_text = path.name[len(SCRATCH_PREFIX):].split("-", 1)[0]
        try:
            owner = path.lstat()
        except OSError:
            continue
        if not pid_text.isdigit() or owner.st_uid != os.getuid() or not path.is_dir() or path.is_symlink():
            continue
        if not _alive(int(pid_text)):
            shutil.rmtree(path, ignore_errors=True)
            removed.append(os.fspath(path))
    return removed


def _alive(pid: int) -> bool:
    if pid == os.getpid():
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True
