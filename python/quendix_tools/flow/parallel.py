"""One task per commodity on every core.

Two ways, by what the task's solver does with the interpreter lock:

- :func:`per_commodity`, for OR-Tools' max flow, which holds the lock while it solves (threads
  would take turns): the commodities run in forked worker processes, which read the instance
  from the parent's pages (nothing is pickled but the commodity number and the small result)
  and hold no more than one commodity's arrays each;
- :func:`per_commodity_on_threads`, for the native min-cost flow, which releases the lock: the
  commodities run on threads of this process, and a shared stop flag ends the solves at once.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import threading
import warnings
from collections.abc import Callable
from typing import Final, TypeVar

import numpy as np

from .problem import FlowProblem

Result = TypeVar("Result")

# Below this many (arc, commodity) pairs one process does every commodity: starting workers
# costs more than it saves.
PARALLEL_PAIRS: Final = 200_000


class Cancelled(Exception):
    """The caller's event was set while the commodities were being worked on."""


# The task and instance the forked workers run: set just before the fork.
_SHARED: list[tuple[Callable[[FlowProblem, int], object], FlowProblem]] = []


def _run_one(k: int) -> tuple[int, object]:
    task, problem = _SHARED[0]
    return k, task(problem, k)


def worker_count(problem: FlowProblem, workers: int | None) -> int:
    """How many processes :func:`per_commodity` uses: `workers`, at most K; by default every core,
    or one when the instance is small."""
    if workers is None:
        if problem.num_arcs * problem.num_commodities < PARALLEL_PAIRS:
            return 1
        workers = os.cpu_count() or 1
    return max(1, min(workers, problem.num_commodities))


def per_commodity(problem: FlowProblem, task: Callable[[FlowProblem, int], Result], workers: int | None = None,
                  cancelled: threading.Event | None = None) -> list[Result]:
    """[task(problem, k) for every commodity k], in forked processes when that pays.

    `task` must be a module-level function. When `cancelled` is set the workers are ended and
    Cancelled is raised. An exception in a task is raised here."""
    count = worker_count(problem, workers)
    if count == 1:
        results = []
        for k in range(problem.num_commodities):
            if cancelled is not None and cancelled.is_set():
                raise Cancelled
            results.append(task(problem, k))
        return results
    found: list[object] = [None] * problem.num_commodities
    _SHARED[:] = [(task, problem)]
    try:
        with warnings.catch_warnings():
            # Python warns of any fork from a process with threads (a time limit's watch, a
            # survey): a lock held by another thread at the fork stays held in the child. The
            # workers run nothing but the task on the inherited arrays, and take no lock of
            # the interpreter's other threads.
            warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
            pool = multiprocessing.get_context("fork").Pool(count)
        with pool:
            pending = pool.imap_unordered(_run_one, range(problem.num_commodities))
            for _ in range(problem.num_commodities):
                while True:
                    if cancelled is not None and cancelled.is_set():
                        raise Cancelled  # leaving the block terminates the workers
                    try:
                        k, result = pending.next(timeout=0.05)
                        break
                    except multiprocessing.TimeoutError:
                        continue
                found[k] = result
    finally:
        _SHARED.clear()
    return found  # type: ignore[return-value]


# How often a caller waiting on its workers looks at its cancel event, in seconds.
_CANCEL_LOOK: Final = 0.05


def usable_cores() -> int:
    """The cores this process may run on (its affinity mask, not the machine's count)."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def per_commodity_on_threads(problem: FlowProblem, task: Callable[[FlowProblem, int, np.ndarray], Result],
                             workers: int | None = None, cancelled: threading.Event | None = None) -> list[Result]:
    """[task(problem, k, stop) for every commodity k], on `workers` threads (default: the usable cores).

    `stop` is a one-byte array shared by the tasks, set to 1 when `cancelled` is set or a task
    fails; the task must end soon after (the native solver polls it) and may then raise
    Cancelled. When `cancelled` is set, Cancelled is raised here once every task has ended. An
    exception in a task is raised here."""
    count = max(1, min(workers or usable_cores(), problem.num_commodities))
    stop = np.zeros(1, dtype=np.uint8)
    results: list[Result] = []
    with concurrent.futures.ThreadPoolExecutor(count, thread_name_prefix="quendix-commodity") as pool:
        futures = [pool.submit(task, problem, k, stop) for k in range(problem.num_commodities)]
        try:
            for future in futures:
                while True:
                    if cancelled is not None and cancelled.is_set():
                        raise Cancelled
                    try:
                        results.append(future.result(timeout=_CANCEL_LOOK))
                        break
                    except concurrent.futures.TimeoutError:
                        continue
        except BaseException:
            stop[0] = 1
            for future in futures:
                future.cancel()
            raise
    return results
