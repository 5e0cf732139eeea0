"""Running work several at a time: how many at once the machine allows, and a runner that hands
back results in the order of the tasks.

:func:`cap_jobs` bounds a requested job count by the CPUs and by the memory the jobs running at
once need; :class:`OrderedRunner` (and :func:`run_in_order` over an iterable) runs any function
over tasks on threads (the module's work runs without the interpreter lock), one after the other
when there is one job.
"""

from __future__ import annotations

import os
from collections import deque
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Generic, TypeVar

from ..atomic import clean_up_on_termination
from ..messages import format_bytes
from .room import available_memory

__all__ = ["JobCount", "cap_jobs", "cpu_count", "OrderedRunner", "run_in_order", "TaskFailed"]

Task = TypeVar("Task")
Result = TypeVar("Result")


def cpu_count() -> int:
    """The CPUs this process may run on (``taskset`` limits them).

    Returns
    -------
    int
        At least 1.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> cpu_count() >= 1
    True
    """
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


@dataclass(frozen=True)
class JobCount:
    """How many jobs run at once, and why fewer than asked (None when not lowered)."""

    jobs: int
    reason: str | None = None


def cap_jobs(requested: int, memory_per_job: int, memory: int | None = None, cpus: int | None = None) -> JobCount:
    """The jobs to run at once: at most ``requested``, the CPUs, and as many as fit in the
    memory together (``memory_per_job`` x jobs <= ``memory``); at least 1.

    Parameters
    ----------
    requested
        The job count asked for (at least 1).
    memory_per_job
        What one job needs at least, in bytes (0 when unknown).
    memory
        The memory available; measured now (:func:`~quendix_tools.generation.room.available_memory`)
        when None.
    cpus
        The CPUs; :func:`cpu_count` when None.

    Returns
    -------
    JobCount
        ``reason`` says in words why the count is below ``requested``: for the caller's warning.
        A single job that does not fit is not refused here (that is
        :func:`~quendix_tools.generation.room.check_room`'s).

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> cap_jobs(1000, memory_per_job=100 << 20, memory=1 << 30, cpus=64)
    JobCount(jobs=10, reason='each job needs at least 100.0 MiB of memory and 1.0 GiB is available')
    >>> cap_jobs(8, memory_per_job=0, memory=None, cpus=2).jobs
    2
    """
    cpus = cpu_count() if cpus is None else cpus
    memory = available_memory() if memory is None else memory
    jobs, reason = requested, None
    if jobs > cpus:
        jobs, reason = cpus, f"this machine offers {cpus} CPU{'s' if cpus != 1 else ''}"
    if memory_per_job > 0 and memory is not None and jobs * memory_per_job > memory:
        jobs = max(1, memory // memory_per_job)
        reason = (f"each job needs at least {format_bytes(memory_per_job)} of memory and {format_bytes(memory)} "
                  "is available")
    return JobCount(jobs, reason if jobs < requested else None)


class TaskFailed(Exception, Generic[Task]):
    """A task whose function raised; ``task`` is the task, ``__cause__`` the exception."""

    def __init__(self, task: Task) -> None:
        super().__init__(f"task {task!r} failed")
        self.task = task


class OrderedRunner(Generic[Result]):
    """Runs ``function`` over tasks given one at a time, ``jobs`` at once on threads (the
    module's work runs without the interpreter lock), and hands back the results in the order
    the tasks were given. With one job each task runs at once on the calling thread.

    On leaving the ``with`` block by an exception (a failure, Ctrl-C, a caller that stops), no
    task that has not started starts; those running are finished (each writes a whole file or
    none).

    Parameters
    ----------
    function
        Called once per task, with the task's values as arguments.
    jobs
        Tasks run at once (at least 1).

    Raises
    ------
    TaskFailed
        From :meth:`submit` or :meth:`finish`, for an exception (not KeyboardInterrupt or
        SystemExit) that ``function`` raised, with the task and, as its cause, the exception.

    Examples
    --------
    >>> with OrderedRunner(pow, jobs=2) as runner:
    ...     done = [r for task in [(2, 3), (3, 2), (10, 0)] for r in runner.submit(*task)]
    ...     done += runner.finish()
    >>> done
    [8, 9, 1]
    """

    def __init__(self, function: Callable[..., Result], jobs: int) -> None:
        self._function = function
        self._jobs = max(1, jobs)
        self._pending: deque[Future[Result]] = deque()
        self._pool: ThreadPoolExecutor | None = None
        if self._jobs > 1:
            clean_up_on_termination()  # worker threads cannot install the SIGTERM handler themselves
            self._pool = ThreadPoolExecutor(self._jobs, thread_name_prefix="quendix-job")

    def submit(self, *task: Any) -> Iterator[Result]:
        """Starts ``function(*task)`` at once; the results now due come from the returned
        iterator, in task order. Iterating it waits while 2 x ``jobs`` tasks are ahead of the
        results, so that they do not pile up."""
        if self._pool is None:
            return iter([_called(self._function, task)])
        self._pending.append(self._pool.submit(_called, self._function, task))
        return self._due(2 * self._jobs)

    def finish(self) -> Iterator[Result]:
        """The results of every task given, in task order, each as soon as it is done."""
        return self._due(0)

    def _due(self, ahead: int) -> Iterator[Result]:
        # One result at a time: a failure is raised only after every earlier result has been
        # handed over, so no finished file goes unreported.
        while self._pending and (len(self._pending) >= ahead or self._pending[0].done()):
            yield self._pending.popleft().result()

    def __enter__(self) -> OrderedRunner[Result]:
        return self

    def __exit__(self, kind: type[BaseException] | None, *_: object) -> None:
        if kind is not None:
            for future in self._pending:
                future.cancel()
        if self._pool is not None:
            self._pool.shutdown(wait=True)


def run_in_order(function: Callable[..., Result], tasks: Iterable[tuple[Any, ...]], jobs: int) -> Iterator[Result]:
    """Yields ``function(*task)`` for every task (a tuple of arguments), in the order of
    ``tasks``, ``jobs`` at a time: :class:`OrderedRunner` over an iterable.

    Parameters
    ----------
    function
        Called once per task, with the task's values as arguments; on threads when ``jobs`` > 1.
    tasks
        Read lazily: at most 2 x ``jobs`` are ahead of the results.
    jobs
        Tasks run at once (at least 1).

    Yields
    ------
    The results, in task order.

    Raises
    ------
    TaskFailed
        As :class:`OrderedRunner`; no new task starts after it.

    Examples
    --------
    >>> list(run_in_order(pow, [(2, 3), (3, 2), (10, 0)], jobs=2))
    [8, 9, 1]
    """
    with OrderedRunner(function, jobs) as runner:
        for task in tasks:
            yield from runner.submit(*task)
        yield from runner.finish()


def _called(function: Callable[..., Result], task: tuple[Any, ...]) -> Result:
    try:
        return function(*task)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # noqa: BLE001 - the module's internal error derives from BaseException
        raise TaskFailed(task) from exc
