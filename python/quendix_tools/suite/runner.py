"""Making a suite's files: on this machine with a pool of workers, or on a Dask cluster.

Each job is one call of :func:`make_file` wherever it runs: it loads the base file (once per
worker), writes the instance through an atomic output path, hashes it and returns its manifest
entry. The coordinator here hands out at most as many jobs as there are workers, records every
entry as it comes back and rewrites the manifest as files finish.

Ctrl-C stops cleanly: no new job starts, the jobs in progress finish (native work on a worker
cannot be cut short without losing the file) and are recorded, and the manifest lists exactly
the files that are complete.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import signal
import threading
import time
import uuid
from collections import OrderedDict, deque
from collections.abc import Callable, Iterable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any, Final, Literal, Protocol

import quendix

from ..generation import checked as checked_generation
from ..generation import InstanceReport, write_instance
from .file import BaseFile
from .manifest import MANIFEST_NAME, Manifest, file_sha256, make_entry, read_manifest, same_job
from .plan import Job

__all__ = ["JobFailed", "make_file", "LOCAL_POOL", "LocalPool", "DaskPool", "Observer", "Outcome", "run_jobs",
           "existing_entries", "MANIFEST_INTERVAL"]

# Seconds between two rewrites of the manifest while files finish; it is always written at the end.
MANIFEST_INTERVAL: Final = 1.0
# How often the coordinator looks at Ctrl-C while it waits for workers.
_POLL_SECONDS: Final = 0.2

PoolKind = Literal["threads", "processes"]
# What --jobs runs on. The module's work runs without the interpreter lock, so threads make
# files in parallel as well as processes do (bench/bench_suite.py times both) while sharing
# one copy of each base network and starting at once.
LOCAL_POOL: Final[PoolKind] = "threads"


class JobFailed(Exception):
    """A job that did not make its file; the message says why, for the user."""


# --------------------------------------------------------------------------
# The work of one job, wherever it runs


class BaseCache:
    """Base networks loaded on this worker, the most recently used ones kept.

    Jobs come in base-file order, so a small number suffices; every base is loaded once per
    worker however many threads ask for it at once, and checked against the SHA-256 the
    suite was planned with (a shared path that shows another file is refused)."""

    def __init__(self, limit: int = 2):
        self.limit = limit
        self._lock = threading.Lock()
        self._loaded: OrderedDict[BaseFile, quendix.NetworkInstance | JobFailed] = OrderedDict()
        self._loading: dict[BaseFile, threading.Lock] = {}

    def get(self, base: BaseFile) -> quendix.NetworkInstance:
        with self._lock:
            loading = self._loading.setdefault(base, threading.Lock())
        with loading:
            with self._lock:
                found = self._loaded.get(base)
                if found is not None:
                    self._loaded.move_to_end(base)
            if found is None:
                found = _load(base)
                with self._lock:
                    self._loaded[base] = found
                    while len(self._loaded) > self.limit:
                        self._loaded.popitem(last=False)
        if isinstance(found, JobFailed):
            raise found
        return found


def _load(base: BaseFile) -> quendix.NetworkInstance | JobFailed:
    """The base network, or the failure every job on it reports (it is not retried per job)."""
    try:
        if file_sha256(base.path) != base.sha256:
            return JobFailed(f"{base.path} is not the base file {base.label} the suite was planned with "
                             "(its SHA-256 differs)")
        return quendix.load_min_instance(base.path)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # noqa: BLE001 - the module's internal error derives from BaseException
        return JobFailed(f"cannot load {base.label}: {_describe(exc)}")


_bases = BaseCache()


def make_file(job: Job, folder: str) -> dict[str, Any]:
    """Makes one instance file in ``folder`` and returns its manifest entry (runs on a worker)."""
    instance = _bases.get(job.base)
    path = os.path.join(folder, job.name)
    feasibility: dict[str, Any] | None = None
    report: InstanceReport
    try:
        if job.check:
            checked = checked_generation.write_instance(instance, job.settings, job.seed, path)
            report = checked
            assert checked.feasibility is not None
            feasibility = {"feasible": checked.feasibility.feasible,
                           "infeasible_commodities": [v.commodity for v in checked.feasibility.infeasible]}
        else:
            report = write_instance(instance, job.settings, job.seed, path)
        digest = file_sha256(path)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # noqa: BLE001 - see _load
        raise JobFailed(_describe(exc)) from None
    return make_entry(job, report, digest, folder, feasibility)


def _describe(exc: BaseException) -> str:
    """The failure on one line, with the notes that say where (file, line) when there are any."""
    if isinstance(exc, MemoryError):
        text = "not enough memory" + (f" ({exc})" if str(exc) else "")
    else:
        text = " ".join(str(exc).split()) or type(exc).__name__
    notes = [" ".join(str(note).split()) for note in getattr(exc, "__notes__", ())]
    return "; ".join([text, *notes])


# --------------------------------------------------------------------------
# Where jobs run


class Pool(Protocol):
    """Runs jobs somewhere; ``slots`` is how many may be in flight at once."""

    slots: int

    def submit(self, job: Job, folder: str) -> Any: ...

    def wait(self, futures: Iterable[Any], timeout: float) -> set[Any]: ...

    def result(self, future: Any) -> dict[str, Any]: ...

    def close(self) -> None: ...


class LocalPool:
    """``jobs`` workers on this machine: threads (the module's native work runs without the
    interpreter lock) or processes."""

    def __init__(self, jobs: int, kind: PoolKind = LOCAL_POOL):
        self.slots = jobs
        self.kind = kind
        self._executor: concurrent.futures.Executor
        if kind == "threads":
            _bases.limit = max(_bases.limit, jobs)
            self._executor = concurrent.futures.ThreadPoolExecutor(jobs, thread_name_prefix="quendix-suite")
        else:
            self._executor = concurrent.futures.ProcessPoolExecutor(
                jobs, mp_context=multiprocessing.get_context("forkserver"), initializer=_ignore_interrupts)

    def submit(self, job: Job, folder: str) -> concurrent.futures.Future[dict[str, Any]]:
        return self._executor.submit(make_file, job, folder)

    def wait(self, futures: Iterable[Any], timeout: float) -> set[Any]:
        done, _ = concurrent.futures.wait(list(futures), timeout, concurrent.futures.FIRST_COMPLETED)
        return done

    def result(self, future: Any) -> dict[str, Any]:
        return _result(future)

    def close(self) -> None:
        self._executor.shutdown(wait=True, cancel_futures=True)


def _result(future: Any) -> dict[str, Any]:
    try:
        result: dict[str, Any] = future.result()
    except JobFailed:
        raise
    except Exception as exc:  # a worker that died, a cancelled task, a pickling failure
        raise JobFailed(f"the worker failed: {type(exc).__name__}: {_describe(exc)}") from exc
    return result


def _ignore_interrupts() -> None:
    # Ctrl-C reaches the whole process group; the coordinator decides what stops, and a
    # worker finishes the file it is writing.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class DaskPool:
    """The workers of an existing Dask distributed cluster. They must have quendix installed
    and see the base files and the output folder under the same paths as this machine."""

    def __init__(self, address: Any, timeout: float = 30.0):
        """``address``: the scheduler's address, or a connected ``distributed.Client``."""
        from distributed import Client

        self._owned = not isinstance(address, Client)
        self._client: Any = address
        if self._owned:
            self._client = Client(address, timeout=timeout)  # type: ignore[no-untyped-call]
        threads = sum(self._client.nthreads().values())
        if threads == 0:
            self.close()
            raise JobFailed(f"the Dask cluster at {address} has no workers")
        self.slots = threads

    def submit(self, job: Job, folder: str) -> Any:
        return self._client.submit(make_file, job, folder, pure=False, key=f"quendix-{job.name}-{uuid.uuid4().hex}")

    def wait(self, futures: Iterable[Any], timeout: float) -> set[Any]:
        from distributed import wait
        from distributed.client import FIRST_COMPLETED  # type: ignore[attr-defined, unused-ignore]

        pending = list(futures)
        try:
            done, _ = wait(pending, timeout=timeout, return_when=FIRST_COMPLETED)  # type: ignore[no-untyped-call]
        except TimeoutError:
            return set()
        return set(done)

    def result(self, future: Any) -> dict[str, Any]:
        return _result(future)

    def close(self) -> None:
        if self._owned:
            self._client.close()


# --------------------------------------------------------------------------
# The coordinator


class Observer:
    """What the coordinator tells its caller; the defaults do nothing."""

    def started(self, total: int, skipped: int) -> None: ...

    def finished(self, job: Job, entry: dict[str, Any]) -> None: ...

    def failed(self, job: Job, message: str) -> None: ...

    def stopping(self, in_flight: int) -> None: ...


@dataclass
class Outcome:
    made: int = 0
    skipped: int = 0
    failed: int = 0
    bytes_made: int = 0
    bytes_skipped: int = 0
    checked: int = 0  # files whose commodities were checked (made or skipped)
    infeasible: int = 0  # of which some commodity cannot route its supply
    seconds: float = 0.0
    interrupted: bool = False
    failures: list[tuple[str, str]] = field(default_factory=list)

    @property
    def total(self) -> int:
        return self.made + self.skipped + self.failed


def existing_entries(folder: str, jobs: list[Job], threads: int = 2) -> dict[str, dict[str, Any]]:
    """The entries of ``folder``'s manifest that still stand for a planned job: same settings,
    base file and tool version, and the file is there with its recorded SHA-256."""
    path = os.path.join(folder, MANIFEST_NAME)
    if not os.path.exists(path):
        return {}
    recorded = {entry["file"]: entry for entry in read_manifest(path)["instances"]}
    candidates = []
    for job in jobs:
        entry = recorded.get(job.name)
        if entry is None or not same_job(entry, job):
            continue
        file = os.path.join(folder, job.name)
        if os.path.isfile(file) and os.path.getsize(file) == entry["bytes"]:
            candidates.append((file, entry))

    def still_matches(candidate: tuple[str, dict[str, Any]]) -> bool:
        file, entry = candidate
        try:
            return file_sha256(file) == str(entry["sha256"])
        except OSError:
            return False

    with concurrent.futures.ThreadPoolExecutor(max(1, threads)) as hashing:
        matches = list(hashing.map(still_matches, candidates))
    return {entry["file"]: entry for (_, entry), match in zip(candidates, matches) if match}


def run_jobs(jobs: list[Job], folder: str, manifest: Manifest | None, pool: Pool,
             existing: dict[str, dict[str, Any]] | None = None, observer: Observer | None = None) -> Outcome:
    """Makes the jobs that ``existing`` does not hold already, recording every file in
    ``manifest`` (when given). Returns when all are done or, after Ctrl-C, when the ones in
    progress are."""
    observer = observer or Observer()
    existing = existing or {}
    outcome = Outcome()
    started = time.perf_counter()
    for entry in existing.values():
        if manifest is not None:
            manifest.record(entry)
        outcome.skipped += 1
        outcome.bytes_skipped += entry["bytes"]
        _count_check(outcome, entry)
    if manifest is not None:
        manifest.write()
    waiting = deque(job for job in jobs if job.name not in existing)
    observer.started(len(jobs), outcome.skipped)
    in_flight: dict[Any, Job] = {}
    last_write = time.monotonic()
    unwritten = False
    interrupts_seen = 0
    with _interrupts() as interrupts:
        try:
            while waiting or in_flight:
                if interrupts() > interrupts_seen:
                    interrupts_seen = interrupts()
                    outcome.interrupted = True
                    waiting.clear()
                    observer.stopping(len(in_flight))
                while waiting and len(in_flight) < pool.slots:
                    job = waiting.popleft()
                    in_flight[pool.submit(job, folder)] = job
                for future in pool.wait(in_flight, _POLL_SECONDS):
                    job = in_flight.pop(future)
                    try:
                        entry = pool.result(future)
                        _check_visible(folder, entry)
                    except JobFailed as exc:
                        outcome.failed += 1
                        outcome.failures.append((job.name, str(exc)))
                        observer.failed(job, str(exc))
                        continue
                    if manifest is not None:
                        manifest.record(entry)
                        unwritten = True
                    outcome.made += 1
                    outcome.bytes_made += entry["bytes"]
                    _count_check(outcome, entry)
                    observer.finished(job, entry)
                if manifest is not None and unwritten and time.monotonic() - last_write >= MANIFEST_INTERVAL:
                    manifest.write()
                    last_write, unwritten = time.monotonic(), False
        finally:
            if manifest is not None:
                manifest.write()
            pool.close()
    outcome.seconds = time.perf_counter() - started
    return outcome


def _count_check(outcome: Outcome, entry: dict[str, Any]) -> None:
    if "feasible" in entry:
        outcome.checked += 1
        outcome.infeasible += not entry["feasible"]


def _check_visible(folder: str, entry: dict[str, Any]) -> None:
    """A remote worker wrote the file; make sure it is where this machine reads the folder."""
    path = os.path.join(folder, entry["file"])
    if not os.path.isfile(path) or os.path.getsize(path) != entry["bytes"]:
        raise JobFailed(f"the worker wrote {path}, but this machine does not see it there; "
                        "the output folder must be shared under the same path")


@contextmanager
def _interrupts() -> Iterator[Callable[[], int]]:
    """Turns Ctrl-C into a count the coordinator polls, so that it is never interrupted between
    a finished file and its manifest entry. Outside the main thread Ctrl-C is left alone."""
    count = [0]
    if threading.current_thread() is not threading.main_thread():
        yield lambda: count[0]
        return

    def on_interrupt(signum: int, frame: object) -> None:
        count[0] += 1

    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        yield lambda: count[0]
    finally:
        signal.signal(signal.SIGINT, previous)
