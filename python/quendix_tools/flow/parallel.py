"""One task per commodity on every core, for the network-flow codes that keep the interpreter lock.

OR-Tools' max flow and min-cost flow hold the lock while they solve, so threads would take
turns. The commodities run instead in forked worker processes, which read the instance from
the parent's pages (nothing is pickled but the commodity number and the small result) and hold
no more than one commodity's arrays each.
"""

from __future__ import annotations

import multiprocessing
import os
import threading
import warnings
from collections.abc import Callable
from typing import Final, TypeVar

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
