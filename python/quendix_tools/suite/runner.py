"""Making a suite's files: on this machine with a pool of workers, or on a Dask cluster.

Each job is one call of :func:`make_file` wherever it runs: it loads the base file (once per
worker), writes the instance through an atomic output path, hashes it and returns its manifest
entry. The coordinator here hands out at most as many jobs as there are workers, records every
entry as it comes back and rewrites the manifest as files finish.

Ctrl-C and SIGTERM stop cleanly: no new job starts, the jobs in progress finish (native work
on a worker cannot be cut short without losing the file) and are recorded, and the manifest
lists exactly the files that are complete.

A Dask cluster that goes away ends the run with :class:`ClusterError`: a scheduler that cannot
be reached, or no worker for ``worker_wait`` seconds (the files finished so far stay recorded).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import multiprocessing
import os
import shutil
import signal
import tempfile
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
from ..generation.jobs import cap_jobs
from .file import BaseFile
from .folder import SCRATCH_PREFIX
from .manifest import (MANIFEST_INTERVAL, Manifest, each_commodity_feasible, file_sha256, identity, job_identity,
                       make_entry, read_entries)
from .plan import Job

__all__ = ["JobFailed", "ClusterError", "Terminated", "make_file", "LOCAL_POOL", "LocalPool", "DaskPool",
           "Observer", "Outcome", "run_jobs", "Reused", "reuse_existing", "MANIFEST_INTERVAL", "WORKER_WAIT",
           "stop_signals", "job_cap"]

# How often the coordinator looks at Ctrl-C while it waits for workers.
_POLL_SECONDS: Final = 0.2
# Seconds a run on a Dask cluster waits for a worker when it has none before it gives up.
WORKER_WAIT: Final = 30.0
# How often a run on a Dask cluster asks the scheduler how many workers it has.
_WORKER_CHECK_SECONDS: Final = 1.0
# What one job holds while it makes an instance: a capacity and a cost per arc and commodity.
_ARC_BYTES_PER_COMMODITY: Final = 16

PoolKind = Literal["threads", "processes"]
# What --jobs runs on. The module's work runs without the interpreter lock, so threads make
# files in parallel as well as processes do (bench/bench_suite.py times both) while sharing
# one copy of each base network and starting at once.
LOCAL_POOL: Final[PoolKind] = "threads"


class JobFailed(Exception):
    """A job that did not make its file; the message says why, for the user."""


class ClusterError(Exception):
    """The place the jobs run went away (the Dask scheduler, every worker); the message says
    which, for the user. The files made before stay recorded."""


class Terminated(KeyboardInterrupt):
    """SIGTERM, which a suite or a verification takes as Ctrl-C: what is in progress finishes
    and is recorded, and the command ends with status 143."""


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
    """Makes one instance file in ``folder`` and returns its manifest entry (runs on a worker).

    A job with ``scratch`` set is made only to be hashed: in a folder of its own in the
    worker's temporary folder, removed before the entry is returned (a remote worker need not
    see any folder of this machine)."""
    if job.scratch:
        scratch = tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{os.getpid()}-")
        try:
            entry = _make_file(job, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return entry
    return _make_file(job, folder)


def _make_file(job: Job, folder: str) -> dict[str, Any]:
    instance = _bases.get(job.base)
    path = os.path.join(folder, job.name)
    feasibility: dict[str, Any] | None = None
    report: InstanceReport
    try:
        if job.check or job.congestion is not None or job.reopen_infeasible:
            # A verification applies the factor its entry records instead of solving for it.
            checked = checked_generation.write_instance(
                instance, job.settings, job.seed, path, reopen_infeasible=job.reopen_infeasible,
                congestion=job.congestion if job.factor is None else None)
            report = checked
            feasibility = {**({"reopen_infeasible": True} if job.reopen_infeasible else {}),
                           **_tightened_fields(job, path, checked.tightening)}
            if job.check:
                assert checked.feasibility is not None
                alone = checked.feasibility.feasible
                feasibility.update({"each_commodity_feasible": alone,
                                    # together only if each can alone: the joint LP is not solved otherwise
                                    "jointly_feasible": alone and _jointly_feasible(path),
                                    "infeasible_commodities": [v.commodity for v in checked.feasibility.infeasible]})
        else:
            report = write_instance(instance, job.settings, job.seed, path)
        if job.coupling and not job.scratch:
            feasibility = {**(feasibility or {}), **_coupling_fields(path)}
        digest = file_sha256(path)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # noqa: BLE001 - see _load
        raise JobFailed(_describe(exc)) from None
    return make_entry(job, report, digest, folder, feasibility)


def _jointly_feasible(path: str) -> bool:
    """Whether the commodities of the file can route their supplies at once within the joint
    capacities: the congestion LP (HiGHS) of ``quendix check --joint``."""
    from ..flow import coupling, problem

    return coupling.is_jointly_feasible(coupling.congestion(problem.load(path)).value)


def _tightened_fields(job: Job, path: str, tightening: Any) -> dict[str, Any]:
    """The entry's record of a file scaled to a congestion: the target, the factor and the
    congestion of the file. A verification applies its factor here, and re-solves."""
    from ..flow import tighten

    if job.congestion is None:
        return {}
    fields: dict[str, Any] = {}
    if job.factor is not None:
        record = tighten.Record(job.factor, job.congestion, tighten.sha256_of(path))
        tightening = tighten.apply_record(path, record, path)
        fields["verify_problems"] = tighten.congestion_problems(tightening)
    return {"congestion_target": job.congestion, "congestion_factor": tightening.record.factor,
            "congestion": tightening.congestion, **fields}


def _coupling_fields(path: str) -> dict[str, float | None]:
    """The coupling gap and the congestion of the file (``quendix coupling``; None where not computed)."""
    from ..flow import coupling, problem

    measured = coupling.measure(problem.load(path))
    return {"coupling_gap": measured.coupling_gap, "congestion": measured.congestion}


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


def _result(future: Any, timeout: float | None = None) -> dict[str, Any]:
    """The job's entry; TimeoutError when ``timeout`` seconds pass first."""
    try:
        result: dict[str, Any] = future.result(timeout=timeout)
    except JobFailed:
        raise
    except TimeoutError as exc:
        if timeout is not None and getattr(future, "status", None) != "error":
            raise  # the wait ran out; the job itself did not fail
        raise JobFailed(f"the worker failed: {type(exc).__name__}: {_describe(exc)}") from exc
    # A worker that died, a pickling failure, a cancelled task (Dask's cancellation derives
    # from asyncio's, which is not an Exception).
    except (Exception, asyncio.CancelledError) as exc:
        raise JobFailed(f"the worker failed: {type(exc).__name__}: {_describe(exc)}") from exc
    return result


def _ignore_interrupts() -> None:
    # Ctrl-C reaches the whole process group; the coordinator decides what stops, and a
    # worker finishes the file it is writing.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class DaskPool:
    """The workers of an existing Dask distributed cluster. They must have quendix installed
    and see the base files and the output folder under the same paths as this machine.

    Losing the scheduler, or having no worker for ``worker_wait`` seconds, raises
    :class:`ClusterError` from :meth:`wait` (the coordinator records what finished first)."""

    def __init__(self, address: Any, timeout: float = 30.0, worker_wait: float = WORKER_WAIT):
        """``address``: the scheduler's address, or a connected ``distributed.Client``."""
        from distributed import Client

        self.address = address if isinstance(address, str) else getattr(address, "scheduler", address)
        self.worker_wait = worker_wait
        self._owned = not isinstance(address, Client)
        self._client: Any = address
        if self._owned:
            try:
                self._client = Client(address, timeout=timeout)  # type: ignore[no-untyped-call]
            except (OSError, TimeoutError) as exc:
                raise ClusterError(f"cannot reach the Dask scheduler at {address}: {_describe(exc)}") from None
        threads = sum(self._client.nthreads().values())
        if threads == 0:
            self.close()
            raise ClusterError(f"the Dask cluster at {address} has no workers")
        self.slots = threads
        self._last_check = time.monotonic()
        self._workerless_since: float | None = None

    def submit(self, job: Job, folder: str) -> Any:
        self._check_scheduler()
        return self._client.submit(make_file, job, folder, pure=False, key=f"quendix-{job.name}-{uuid.uuid4().hex}")

    def wait(self, futures: Iterable[Any], timeout: float) -> set[Any]:
        from distributed import wait
        from distributed.client import FIRST_COMPLETED  # type: ignore[attr-defined, unused-ignore]

        pending = list(futures)
        self._check_scheduler()
        try:
            done, _ = wait(pending, timeout=timeout, return_when=FIRST_COMPLETED)  # type: ignore[no-untyped-call]
        except TimeoutError:
            done = set()
        except (Exception, asyncio.CancelledError) as exc:  # noqa: BLE001
            # Dask cancels every task of a client that lost its scheduler (a run cancels none),
            # and the comm raises what it meets.
            self._check_scheduler()
            raise ClusterError(f"lost the Dask scheduler at {self.address}: {_describe(exc)}") from None
        self._check_scheduler()
        self._check_workers()
        return set(done)

    def result(self, future: Any) -> dict[str, Any]:
        # A finished task's result lives on the worker that made it. When that worker dies
        # before the result is fetched, Dask runs the task again, which waits for a worker:
        # fetch in short waits, watching the cluster in between.
        while True:
            try:
                return _result(future, _POLL_SECONDS)
            except TimeoutError:
                self._check_scheduler()
                self._check_workers()
            except JobFailed:
                self._check_scheduler()  # a task cancelled because the scheduler went away
                raise

    def _check_scheduler(self) -> None:
        if self._client.status not in ("running", "connecting", "newly-created"):
            raise ClusterError(f"lost the Dask scheduler at {self.address} (client {self._client.status})")
        if self._client.status == "connecting":
            # The client tries to reconnect for a while; a run does not wait for it.
            raise ClusterError(f"lost the Dask scheduler at {self.address}")

    def _check_workers(self) -> None:
        now = time.monotonic()
        if now - self._last_check < _WORKER_CHECK_SECONDS:
            return
        self._last_check = now
        try:
            workers = len(self._client.scheduler_info(n_workers=-1).get("workers", {}))
        except Exception as exc:  # noqa: BLE001 - whatever the comm raises, the scheduler is gone
            raise ClusterError(f"lost the Dask scheduler at {self.address}: {_describe(exc)}") from None
        if workers:
            self._workerless_since = None
        elif self._workerless_since is None:
            self._workerless_since = now
        elif now - self._workerless_since >= self.worker_wait:
            raise ClusterError(f"no Dask worker for {self.worker_wait:g} s; giving up")

    def close(self) -> None:
        if self._owned:
            try:
                self._client.close(timeout=5)
            except Exception:  # noqa: BLE001, S110 - a client whose scheduler is gone has nothing left to close
                pass


def job_cap(requested: int, bases: Iterable[BaseFile], most_commodities: int,
            memory: int | None = None) -> tuple[int, str | None]:
    """The jobs worth running at once on this machine, and why fewer than ``requested`` (None
    when all of them): the generator's rule (:func:`~quendix_tools.generation.jobs.cap_jobs`),
    no more than the CPUs and than the jobs whose tables fit in the memory available (measured
    now when ``memory`` is None). A job holds 16 bytes per arc and commodity of the largest base
    (the base network itself is shared by the threads)."""
    largest = max((base.arcs for base in bases), default=0)
    count = cap_jobs(requested, _ARC_BYTES_PER_COMMODITY * largest * max(1, most_commodities), memory)
    return count.jobs, count.reason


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
    jointly_checked: int = 0  # files whose commodities were checked together too
    jointly_infeasible: int = 0  # of which the commodities cannot route their supplies at once
    seconds: float = 0.0
    interrupted: bool = False
    stopped_by: int = signal.SIGINT  # the signal that interrupted it
    failures: list[tuple[str, str]] = field(default_factory=list)

    @property
    def total(self) -> int:
        return self.made + self.skipped + self.failed


@dataclass
class Reused:
    """What a folder already holds of a plan: the entries kept (by their new names), how many
    of their files were renamed, and the names the folder records that the plan does not make."""

    entries: dict[str, dict[str, Any]]
    renamed: int
    others: list[str]


def reuse_existing(folder: str, jobs: list[Job], threads: int = 2) -> Reused:
    """The folder's recorded files that stand for a planned job: same base file, settings, seed,
    check and tool version, and the file there with its recorded size and SHA-256. A file whose
    name the plan changed (the seeds' width grew) is renamed to the new name, atomically, and
    kept, never made again. Call it with the folder's lock held."""
    recorded = {identity(entry): entry for entry in read_entries(folder)}
    candidates: list[tuple[Job, dict[str, Any]]] = []
    for job in jobs:
        entry = recorded.pop(job_identity(job), None)
        if entry is None:
            continue
        # Under its recorded name, or already under the new one (a run stopped between the
        # rename and the manifest's rewrite).
        for name in dict.fromkeys([entry["file"], job.name]):
            try:
                if os.lstat(os.path.join(folder, name)).st_size == entry["bytes"]:
                    candidates.append((job, {**entry, "file": name}))
                    break
            except OSError:
                pass

    def still_matches(candidate: tuple[Job, dict[str, Any]]) -> bool:
        _, entry = candidate
        try:  # a symbolic link in its place is not the file made
            return file_sha256(os.path.join(folder, entry["file"]), follow_links=False) == str(entry["sha256"])
        except OSError:
            return False

    with concurrent.futures.ThreadPoolExecutor(max(1, threads)) as hashing:
        matches = list(hashing.map(still_matches, candidates))
    kept: dict[str, dict[str, Any]] = {}
    renamed = 0
    for (job, entry), match in zip(candidates, matches):
        if not match:
            continue
        if entry["file"] != job.name:
            # A rename within one folder is atomic; a file already under the new name can
            # only be an older copy of this same instance (the name says what it holds).
            os.replace(os.path.join(folder, entry["file"]), os.path.join(folder, job.name))
            entry = {**entry, "file": job.name}
            renamed += 1
        kept[job.name] = entry
    planned = {job.name for job in jobs}
    others = [entry["file"] for entry in recorded.values() if entry["file"] not in planned]
    return Reused(kept, renamed, others)


def run_jobs(jobs: list[Job], folder: str, manifest: Manifest | None, pool: Pool,
             existing: dict[str, dict[str, Any]] | None = None, observer: Observer | None = None) -> Outcome:
    """Makes the jobs that ``existing`` does not hold already, recording every file in
    ``manifest`` (when given). Returns when all are done or, after Ctrl-C or SIGTERM, when the
    ones in progress are; raises ClusterError when the cluster goes away, after recording the
    files that finished. The pool is closed either way."""
    observer = observer or Observer()
    existing = existing or {}
    outcome = Outcome()
    started = time.perf_counter()
    for entry in existing.values():
        if manifest is not None:
            manifest.record(entry, journal=False)
        outcome.skipped += 1
        outcome.bytes_skipped += entry["bytes"]
        _count_check(outcome, entry)
    waiting = deque(job for job in jobs if job.name not in existing)
    in_flight: dict[Any, Job] = {}
    with _stops() as stops:
        try:
            if manifest is not None:
                manifest.write()
            observer.started(len(jobs), outcome.skipped)
            stops_seen = 0
            while waiting or in_flight:
                if stops() > stops_seen:
                    stops_seen = stops()
                    outcome.interrupted = True
                    outcome.stopped_by = _last_signal[0]
                    waiting.clear()
                    observer.stopping(len(in_flight))
                while waiting and len(in_flight) < pool.slots:
                    job = waiting.popleft()
                    in_flight[pool.submit(job, folder)] = job
                for future in pool.wait(in_flight, _POLL_SECONDS):
                    job = in_flight.pop(future)
                    try:
                        entry = pool.result(future)
                        if not job.scratch:
                            _check_visible(folder, entry)
                    except JobFailed as exc:
                        outcome.failed += 1
                        outcome.failures.append((job.name, str(exc)))
                        observer.failed(job, str(exc))
                        continue
                    if manifest is not None:
                        manifest.record(entry)
                    outcome.made += 1
                    outcome.bytes_made += entry["bytes"]
                    _count_check(outcome, entry)
                    observer.finished(job, entry)
                if manifest is not None and manifest.due():
                    manifest.write()
        finally:
            try:
                if manifest is not None:
                    manifest.write(final=True)
            finally:
                pool.close()
    outcome.seconds = time.perf_counter() - started
    return outcome


def _count_check(outcome: Outcome, entry: dict[str, Any]) -> None:
    alone = each_commodity_feasible(entry)
    if alone is not None:
        outcome.checked += 1
        outcome.infeasible += not alone
        if "jointly_feasible" in entry:
            outcome.jointly_checked += 1
            outcome.jointly_infeasible += not entry["jointly_feasible"]


def _check_visible(folder: str, entry: dict[str, Any]) -> None:
    """A remote worker wrote the file; make sure it is where this machine reads the folder."""
    path = os.path.join(folder, entry["file"])
    if not os.path.isfile(path) or os.path.getsize(path) != entry["bytes"]:
        raise JobFailed(f"the worker wrote {path}, but this machine does not see it there; "
                        "the output folder must be shared under the same path")


# The signal that asked the coordinator to stop last: SIGINT or SIGTERM.
_last_signal = [signal.SIGINT]


@contextmanager
def _stops() -> Iterator[Callable[[], int]]:
    """Turns Ctrl-C and SIGTERM into a count the coordinator polls, so that it is never
    interrupted between a finished file and its manifest entry. Outside the main thread the
    signals are left alone."""
    count = [0]
    if threading.current_thread() is not threading.main_thread():
        yield lambda: count[0]
        return

    def on_signal(signum: int, frame: object) -> None:
        _last_signal[0] = signal.Signals(signum)
        count[0] += 1

    previous = {number: signal.signal(number, on_signal) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield lambda: count[0]
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


@contextmanager
def stop_signals() -> Iterator[None]:
    """SIGTERM raises :class:`Terminated` (a KeyboardInterrupt) in the main thread for the
    block, as Ctrl-C raises KeyboardInterrupt: a command stops the same way on either, and its
    cleanup (``finally``, context managers) runs. :func:`run_jobs` counts both instead while
    it coordinates."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def on_terminate(signum: int, frame: object) -> None:
        raise Terminated()

    previous = signal.signal(signal.SIGTERM, on_terminate)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)
