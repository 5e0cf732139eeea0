"""One task per commodity on every core.

The tasks (the native min-cost flow and max flow) release the interpreter lock while they solve,
so the commodities run on threads of this process, reading the instance's arrays in place; a
shared stop flag ends the solves at once.
"""

from __future__ import annotations

import concurrent.futures
import os
import threading
from collections.abc import Callable
from typing import Final, TypeVar

import numpy as np

from .problem import FlowProblem

Result = TypeVar("Result")


class Cancelled(Exception):
    """The caller's event was set while the commodities were being worked on."""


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
