"""Solving the multi-commodity flow LP with HiGHS, handed over as arrays (no file in between).

:func:`solve` counts the time limit from a start the caller gives (so that building the model
counts), and reports what HiGHS has at the limit: the objective of a primal feasible point and
the bound of a dual feasible one. HiGHS looks at its clock only between steps, and some steps
(presolve, the crash, a large factorisation) run for seconds; :func:`isolated` therefore runs
the work in a child process that is killed at the limit, or at once on Ctrl-C.
"""

from __future__ import annotations

import math
import os
import pickle
import select
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import asdict, dataclass
from typing import Any, Final

import numpy as np

from . import lp_model
from .problem import FlowProblem

OPTIMAL: Final = "optimal"
INFEASIBLE: Final = "infeasible"
UNBOUNDED: Final = "unbounded"
INFEASIBLE_OR_UNBOUNDED: Final = "infeasible or unbounded"
TIME_LIMIT: Final = "time limit"
# Magnitudes of costs or bounds beyond which a double-precision solver with HiGHS's default
# tolerances (1e-7) cannot tell its steps apart: the usual cause of a "solve error".
LARGE_VALUE: Final = 1e12
# Seconds past the time limit after which the child of `isolated` is killed: HiGHS gets this
# long to stop by itself and say what it found.
KILL_AFTER: Final = 0.4


@dataclass(frozen=True)
class SolveResult:
    status: str  # one of the names above, or HiGHS's own status name for anything else
    objective: float | None  # the optimum; at a time limit, the objective of a primal feasible point
    iterations: int  # simplex plus interior-point iterations
    seconds: float  # HiGHS's run time
    build_seconds: float  # building the arrays and passing them to HiGHS
    columns: int
    rows: int
    bound: float | None = None  # a lower bound on the optimum (the optimum itself when optimal)
    reason: str | None = None  # why HiGHS gave no answer, for a status not named above

    def as_dict(self) -> dict[str, Any]:
        return asdict(self)


def highs() -> Any:
    """A quiet HiGHS instance; ImportError names the optional extra when highspy is missing."""
    try:
        import highspy
    except ImportError as exc:
        raise ImportError("solving needs HiGHS: pip install 'quendix[solve]'") from exc
    global _banner_printed
    with _banner_lock:
        if _banner_printed:
            solver = highspy.Highs()  # type: ignore[no-untyped-call]
        else:
            # The first instance of a process prints HiGHS's banner before any option can be
            # set. Silencing swaps the process's file descriptor 1, so it happens once, under
            # the lock: two threads swapping it at once could leave it on the null device.
            with _stdout_silenced():
                solver = highspy.Highs()  # type: ignore[no-untyped-call]
            _banner_printed = True
    solver.setOptionValue("output_flag", False)
    return solver


_banner_lock = threading.Lock()
_banner_printed = False


@contextmanager
def _stdout_silenced() -> Iterator[None]:
    """Sends what native code prints on file descriptor 1 to the null device for the block."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def pass_model(solver: Any, model: lp_model.LpModel) -> None:
    import highspy

    start, index, value = model.csc()
    row_lower, row_upper = model.row_bounds()
    status = solver.passModel(
        model.num_columns, model.num_rows, index.size, int(highspy.MatrixFormat.kColwise),
        int(highspy.ObjSense.kMinimize), 0.0,
        model.cost.astype(np.float64), np.zeros(model.num_columns), model.upper.astype(np.float64),
        row_lower, row_upper, start[:-1], index, value,
        np.zeros(model.num_columns, dtype=np.int32))  # every column continuous
    if status == highspy.HighsStatus.kError:
        raise RuntimeError("HiGHS refused the model")


def solve(problem: FlowProblem, time_limit: float | None = None, started: float | None = None) -> SolveResult:
    """Solves the LP of ``problem`` with HiGHS.

    Parameters
    ----------
    problem
        The instance.
    time_limit
        Seconds from ``started`` (a ``time.monotonic()`` value; default: now) after which HiGHS
        stops; building the model counts.
    started
        When the time limit began.

    Returns
    -------
    SolveResult
        The status, the objective and bound where HiGHS has them, iterations and times.

    Examples
    --------
    >>> solve(load("k3.mcf"), time_limit=60).status  # doctest: +SKIP
    'optimal'
    """
    import highspy

    begun = time.perf_counter()
    started = time.monotonic() if started is None else started
    solver = highs()
    model = lp_model.build(problem)
    pass_model(solver, model)
    build_seconds = time.perf_counter() - begun
    if time_limit is not None:
        remaining = time_limit - (time.monotonic() - started)
        if remaining <= 0:
            return SolveResult(TIME_LIMIT, None, 0, 0.0, build_seconds, model.num_columns, model.num_rows)
        solver.setOptionValue("time_limit", float(remaining))
    solver.run()
    status = solver.getModelStatus()
    info = solver.getInfo()
    names = {
        highspy.HighsModelStatus.kOptimal: OPTIMAL,
        highspy.HighsModelStatus.kModelEmpty: OPTIMAL,
        highspy.HighsModelStatus.kInfeasible: INFEASIBLE,
        highspy.HighsModelStatus.kUnbounded: UNBOUNDED,
        highspy.HighsModelStatus.kUnboundedOrInfeasible: INFEASIBLE_OR_UNBOUNDED,
        highspy.HighsModelStatus.kTimeLimit: TIME_LIMIT,
    }
    name = names.get(status) or solver.modelStatusToString(status).lower()
    value = float(info.objective_function_value)
    value_or_none = value if math.isfinite(value) else None
    feasible = int(highspy.SolutionStatus.kSolutionStatusFeasible)
    objective = value_or_none if name == OPTIMAL or (
        name == TIME_LIMIT and int(info.primal_solution_status) == feasible) else None
    bound = value_or_none if name == OPTIMAL or (
        name == TIME_LIMIT and int(info.dual_solution_status) == feasible) else None
    known = (OPTIMAL, INFEASIBLE, UNBOUNDED, INFEASIBLE_OR_UNBOUNDED, TIME_LIMIT)
    return SolveResult(
        status=name,
        objective=objective,
        bound=bound,
        reason=None if name in known else why_unsolved(model),
        iterations=int(max(info.simplex_iteration_count, 0) + max(info.ipm_iteration_count, 0)),
        seconds=float(solver.getRunTime()),
        build_seconds=build_seconds,
        columns=model.num_columns,
        rows=model.num_rows,
    )


def why_unsolved(model: lp_model.LpModel) -> str:
    """Words for a status HiGHS gives without a reason: the magnitudes it could not handle, or
    the ranges of the values when none stands out."""
    for what, values in (("costs", model.cost), ("capacities", model.upper),
                         ("supplies", model.node_rhs), ("bundle capacities", model.problem.up)):
        largest = float(np.abs(values).max(initial=0))
        if largest > LARGE_VALUE:
            return (f"the {what} reach {largest:.3g}, too large for HiGHS's tolerances (1e-07) to hold; "
                    f"scale them down")
    largest = float(np.abs(model.cost).max(initial=0))
    return f"HiGHS gave no reason (costs up to {largest:.3g}, {model.num_columns} columns)"


def isolated(work: Callable[[float | None], SolveResult], time_limit: float | None, started: float) -> SolveResult:
    """Runs ``work`` in a child process and returns its result, or a time-limit result when the
    child has not answered ``KILL_AFTER`` seconds past the limit (the child is then killed).
    Ctrl-C kills the child at once and is raised again. ``work`` gets the seconds left of the
    limit (None for none); whatever it raises is raised here.

    The child is forked, so it shares the caller's loaded modules and arrays without copying
    them; POSIX only.
    """
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - the child's coverage is not collected
        os.close(read_end)
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent answers Ctrl-C for both
        status = 0
        try:
            left = None if time_limit is None else time_limit - (time.monotonic() - started)
            outcome: tuple[str, Any] = ("result", work(left))
        except BaseException as exc:  # noqa: BLE001 - carried to the parent
            outcome = ("error", exc)
            status = 1
        try:
            payload = pickle.dumps(outcome)
        except Exception:  # noqa: BLE001 - an exception that does not pickle
            payload = pickle.dumps(("error", RuntimeError(str(outcome[1]))))
        with os.fdopen(write_end, "wb") as pipe:
            pipe.write(payload)
        os._exit(status)
    os.close(write_end)
    deadline = None if time_limit is None else started + time_limit + KILL_AFTER
    chunks: list[bytes] = []
    try:
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while True:
                wait = None if deadline is None else max(0.0, deadline - time.monotonic())
                ready, _, _ = select.select([pipe], [], [], wait)
                if not ready:
                    os.kill(child, signal.SIGKILL)
                    os.waitpid(child, 0)
                    return SolveResult(TIME_LIMIT, None, 0, time.monotonic() - started, 0.0, 0, 0)
                chunk = pipe.read(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
    except BaseException:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        raise
    _, status = os.waitpid(child, 0)
    if not chunks:
        raise RuntimeError(f"the solver's process ended without an answer ({_ending(status)})")
    kind, value = pickle.loads(b"".join(chunks))
    if kind == "error":
        raise value
    result: SolveResult = value
    return result


def _ending(status: int) -> str:
    if os.WIFSIGNALED(status):
        return f"killed by {signal.Signals(os.WTERMSIG(status)).name}"
    return f"exit status {os.waitstatus_to_exitcode(status)}"
