"""Solving the multi-commodity flow LP with HiGHS, handed over as arrays (no file in between)."""

from __future__ import annotations

import math
import os
import sys
import time
from collections.abc import Iterator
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


@dataclass(frozen=True)
class SolveResult:
    status: str  # one of the names above, or HiGHS's own status name for anything else
    objective: float | None  # the optimum; None unless the status is optimal
    iterations: int  # simplex plus interior-point iterations
    seconds: float  # HiGHS's run time
    build_seconds: float  # building the arrays and passing them to HiGHS
    columns: int
    rows: int

    def as_dict(self) -> dict[str, Any]:
        return asdict(self)


def highs() -> Any:
    """A quiet HiGHS instance; ImportError names the optional extra when highspy is missing."""
    try:
        import highspy
    except ImportError as exc:
        raise ImportError("solving needs HiGHS: pip install 'quendix[solve]'") from exc
    with _stdout_silenced():
        # The first instance of a process prints HiGHS's banner before any option can be set.
        solver = highspy.Highs()  # type: ignore[no-untyped-call]
    solver.setOptionValue("output_flag", False)
    return solver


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


def solve(problem: FlowProblem, time_limit: float | None = None) -> SolveResult:
    import highspy

    started = time.perf_counter()
    solver = highs()
    model = lp_model.build(problem)
    pass_model(solver, model)
    build_seconds = time.perf_counter() - started
    if time_limit is not None:
        solver.setOptionValue("time_limit", float(time_limit))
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
    objective = float(info.objective_function_value) if name == OPTIMAL else None
    if objective is not None and not math.isfinite(objective):
        objective = None
    return SolveResult(
        status=name,
        objective=objective,
        iterations=int(max(info.simplex_iteration_count, 0) + max(info.ipm_iteration_count, 0)),
        seconds=float(solver.getRunTime()),
        build_seconds=build_seconds,
        columns=model.num_columns,
        rows=model.num_rows,
    )
