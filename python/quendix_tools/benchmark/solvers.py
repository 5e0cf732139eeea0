"""The built-in solvers of the benchmark: real LP libraries, each handed the LP as arrays.

Each takes a :class:`~quendix_tools.flow.problem.FlowProblem` and a time limit and returns an
:class:`Answer`. The libraries are imported only by the solver that needs them, so a run of
one solver does not pay for the imports of the others.
"""

from __future__ import annotations

import importlib.util
import math
import time
from collections.abc import Callable
from dataclasses import asdict, dataclass
from typing import Any, Final

import numpy as np

from ..flow import lp_model
from ..flow.problem import FlowProblem

# The statuses of a run, as results.csv spells them.
OPTIMAL: Final = "optimal"
INFEASIBLE: Final = "infeasible"
UNBOUNDED: Final = "unbounded"
TIME_LIMIT: Final = "time limit"
MEMORY_LIMIT: Final = "memory limit"
ERROR: Final = "error"
STATUSES: Final = (OPTIMAL, INFEASIBLE, UNBOUNDED, TIME_LIMIT, MEMORY_LIMIT, ERROR)
# A run with one of these statuses answered the question.
SOLVED: Final = (OPTIMAL, INFEASIBLE, UNBOUNDED)

# Relative tolerance within which two optimal objectives agree: exact methods, and the
# first-order ones (PDLP stops at a relative optimality gap of 1e-4 by default).
EXACT_TOLERANCE: Final = 1e-6
FIRST_ORDER_TOLERANCE: Final = 1e-4


@dataclass(frozen=True)
class Answer:
    status: str
    objective: float | None = None
    bound: float | None = None
    iterations: int | None = None
    seconds: float | None = None  # the solver's own time, model hand-over included
    message: str | None = None

    def as_dict(self) -> dict[str, Any]:
        return asdict(self)


@dataclass(frozen=True)
class Solver:
    name: str
    library: str  # the module that must be importable
    tolerance: float
    run: Callable[[FlowProblem, float | None], Answer]


def _finite(value: float) -> float | None:
    return float(value) if math.isfinite(value) else None


# --- HiGHS --------------------------------------------------------------------------------------


def _highs(method: str) -> Callable[[FlowProblem, float | None], Answer]:
    def run(problem: FlowProblem, time_limit: float | None) -> Answer:
        import highspy

        from ..flow import solve

        started = time.perf_counter()
        solver = solve.highs()
        solver.setOptionValue("solver", method)
        if time_limit is not None:
            solver.setOptionValue("time_limit", float(time_limit))
        solve.pass_model(solver, lp_model.build(problem))
        solver.run()
        seconds = time.perf_counter() - started
        status = solver.getModelStatus()
        info = solver.getInfo()
        iterations = sum(max(int(getattr(info, name, 0)), 0) for name in
                         ("simplex_iteration_count", "ipm_iteration_count", "pdlp_iteration_count"))
        kinds = highspy.HighsModelStatus
        named = {kinds.kOptimal: OPTIMAL, kinds.kModelEmpty: OPTIMAL, kinds.kInfeasible: INFEASIBLE,
                 kinds.kUnbounded: UNBOUNDED, kinds.kUnboundedOrInfeasible: INFEASIBLE,
                 kinds.kTimeLimit: TIME_LIMIT}
        name = named.get(status)
        if name is None:
            return Answer(ERROR, iterations=iterations, seconds=seconds,
                          message=f"HiGHS: {solver.modelStatusToString(status)}")
        objective = _finite(info.objective_function_value)
        feasible = int(highspy.SolutionStatus.kSolutionStatusFeasible)
        return Answer(name,
                      objective=objective if name == OPTIMAL or int(info.primal_solution_status) == feasible
                      else None,
                      bound=objective if name == OPTIMAL or int(info.dual_solution_status) == feasible else None,
                      iterations=iterations, seconds=seconds)
    return run


# --- OR-Tools -----------------------------------------------------------------------------------


def _ortools(backend: str) -> Callable[[FlowProblem, float | None], Answer]:
    def run(problem: FlowProblem, time_limit: float | None) -> Answer:
        import scipy.sparse  # type: ignore[import-untyped, unused-ignore]
        from ortools.linear_solver.python import model_builder_helper as helper

        started = time.perf_counter()
        model = lp_model.build(problem)
        start, index, value = model.csc()
        matrix = scipy.sparse.csc_matrix((value, index, start), shape=(model.num_rows, model.num_columns)).tocsr()
        row_lower, row_upper = model.row_bounds()
        builder: Any = helper.ModelBuilderHelper()  # its stub types arrays by element type
        builder.fill_model_from_sparse_data(np.zeros(model.num_columns), model.upper.astype(np.float64),
                                            model.cost.astype(np.float64), row_lower, row_upper, matrix)
        del matrix
        solver = helper.ModelSolverHelper(backend)
        if not solver.solver_is_supported():
            return Answer(ERROR, message=f"OR-Tools was built without {backend}")
        if time_limit is not None:
            solver.set_time_limit_in_seconds(float(time_limit))
        solver.solve(builder)
        seconds = time.perf_counter() - started
        status = solver.status()
        kinds = helper.SolveStatus
        if status == kinds.OPTIMAL:
            objective = _finite(solver.objective_value())
            return Answer(OPTIMAL, objective=objective, bound=objective, seconds=seconds)
        if status == kinds.INFEASIBLE:
            return Answer(INFEASIBLE, seconds=seconds)
        if status == kinds.UNBOUNDED:
            return Answer(UNBOUNDED, seconds=seconds)
        if status in (kinds.FEASIBLE, kinds.NOT_SOLVED) and time_limit is not None and seconds >= time_limit:
            objective = _finite(solver.objective_value()) if solver.has_solution() else None
            return Answer(TIME_LIMIT, objective=objective, seconds=seconds)
        return Answer(ERROR, seconds=seconds, message=f"OR-Tools {backend}: {status.name}")
    return run


BUILTIN: Final = {solver.name: solver for solver in (
    Solver("highs-simplex", "highspy", EXACT_TOLERANCE, _highs("simplex")),
    Solver("highs-ipm", "highspy", EXACT_TOLERANCE, _highs("ipm")),
    Solver("highs-pdlp", "highspy", FIRST_ORDER_TOLERANCE, _highs("pdlp")),
    Solver("ortools-glop", "ortools", EXACT_TOLERANCE, _ortools("glop")),
    Solver("ortools-pdlp", "ortools", FIRST_ORDER_TOLERANCE, _ortools("pdlp")),
)}


def installed() -> list[str]:
    """The built-in solvers whose library is installed, in their usual order."""
    found: dict[str, bool] = {}
    for solver in BUILTIN.values():
        if solver.library not in found:
            found[solver.library] = importlib.util.find_spec(solver.library) is not None
            if solver.library == "ortools":
                found[solver.library] &= importlib.util.find_spec("scipy") is not None
    return [name for name, solver in BUILTIN.items() if found[solver.library]]


def tolerance(name: str) -> float:
    """The relative tolerance of a solver's optimum; a user's solver is taken as exact unless
    its name says PDLP."""
    solver = BUILTIN.get(name)
    if solver is not None:
        return solver.tolerance
    return FIRST_ORDER_TOLERANCE if "pdlp" in name.lower() else EXACT_TOLERANCE
