"""How much the commodities of a file compete for its arcs.

For arcs a, commodities k, per-commodity capacities c[a, k], joint capacities up[a] and
supplies b[k]:

- the independent optimum is the sum over k of the min-cost flow of commodity k alone, with
  0 <= f[a, k] <= min(c[a, k], up[a]) (the problems the feasibility check tests), each solved
  by the native network simplex on the arrays in place, the commodities on parallel threads;
- the coupled optimum is the multi-commodity LP that `solve` builds, solved by HiGHS;
- the coupling gap is (coupled - independent) / max(1, |coupled|);
- the congestion lambda* is the least lambda for which every commodity meets its supplies with
  0 <= f[a, k] <= c[a, k] and sum_k f[a, k] <= lambda * up[a] on every arc (an arc with up <= 0
  carries nothing); the same LP with one more column, lambda, solved by HiGHS. The file is
  jointly feasible exactly when lambda* <= 1 (each commodity being feasible alone on c) and
  the arcs' lower bounds, which lambda* leaves out, can be met;
- the binding arcs are the open arcs (up > 0) whose joint row is tight at the coupled optimum
  HiGHS found; another optimum, or another solver, may bind other arcs.

Examples
--------
>>> from quendix_tools.flow import coupling, problem
>>> report = coupling.measure(problem.load("k3.mcf"), time_limit=60)  # doctest: +SKIP
>>> report.congestion <= 1  # doctest: +SKIP
True
"""

from __future__ import annotations

import threading
import time
from collections.abc import Callable
from dataclasses import dataclass, field, replace
from typing import Any, Final

import numpy as np

from . import lp_model, parallel
from . import solve as lp_solve
from .problem import FlowProblem

OPTIMAL: Final = lp_solve.OPTIMAL
INFEASIBLE: Final = lp_solve.INFEASIBLE
TIME_LIMIT: Final = lp_solve.TIME_LIMIT

# lambda* at most this far above 1 still counts as jointly feasible: HiGHS's primal feasibility
# tolerance, so that a file tightened to L = 1 is not called infeasible for the solver's rounding.
JOINT_TOLERANCE: Final = 1e-7
# Row activity within this (relative to up) of up makes an arc binding.
BINDING_TOLERANCE: Final = 1e-9


class TimeLimitReached(Exception):
    """The time limit ran out; what was found so far is in the report that raised it."""


@dataclass(frozen=True)
class Independent:
    """The independent optimum: one min-cost flow per commodity on min(c, up)."""

    objective: int | None  # None when a commodity cannot route its supply alone
    costs: list[int | None]  # per commodity; None where it is infeasible alone
    seconds: float

    @property
    def infeasible(self) -> list[int]:
        """The commodities (1-based) that cannot route their supply alone."""
        return [k + 1 for k, cost in enumerate(self.costs) if cost is None]


@dataclass(frozen=True)
class Congestion:
    status: str  # OPTIMAL, INFEASIBLE (a commodity cannot route its supply even on c) or TIME_LIMIT
    value: float | None
    seconds: float
    # HiGHS's optimal basis: the start for the congestion of the same file with other joint capacities.
    basis: Any = field(default=None, repr=False, compare=False)


@dataclass(frozen=True)
class CouplingReport:
    status: str  # OPTIMAL, INFEASIBLE or TIME_LIMIT
    independent_objective: int | None
    coupled_objective: float | None
    coupling_gap: float | None
    congestion: float | None
    binding_arcs: int | None
    columns: int  # of the coupled LP
    rows: int
    seconds: float
    infeasible_alone: list[int] = field(default_factory=list)  # commodities, 1-based
    cause: str | None = None  # why the file is jointly infeasible
    # Seconds of each step done: "independent", "coupled", "congestion" (building the LP included).
    steps: dict[str, float] = field(default_factory=dict)

    @property
    def jointly_feasible(self) -> bool | None:
        if self.status == OPTIMAL:
            return True
        return False if self.status == INFEASIBLE else None

    def as_dict(self) -> dict[str, Any]:
        """The measures under the command's JSON keys; a measure not computed is None."""
        return {"status": self.status, "independent_objective": self.independent_objective,
                "coupled_objective": self.coupled_objective, "coupling_gap": self.coupling_gap,
                "congestion": self.congestion, "binding_arcs": self.binding_arcs, "columns": self.columns,
                "rows": self.rows, "seconds": self.seconds}


def coupling_gap(coupled: float, independent: float) -> float:
    """(coupled - independent) / max(1, |coupled|)."""
    return (coupled - independent) / max(1.0, abs(coupled))


def is_jointly_feasible(congestion: float | None) -> bool:
    return congestion is not None and congestion <= 1 + JOINT_TOLERANCE


# --- the independent optimum ------------------------------------------------------------------------------------------

def independent_optimum(problem: FlowProblem, workers: int | None = None,
                        cancelled: threading.Event | None = None) -> Independent:
    """The sum over the commodities of their min-cost flows alone on min(c, up), by the native network simplex.

    The solver releases the interpreter lock, so the commodities run on `workers` threads
    (default: the usable cores). `cancelled`, when set, stops the solves within a few pivots
    and raises TimeLimitReached.

    Raises RuntimeError when a commodity's costs, capacities or supplies are beyond what the
    solver holds exactly in 64 bits (its optimal cost included).
    """
    started = time.perf_counter()
    try:
        costs = parallel.per_commodity_on_threads(problem, commodity_min_cost, workers, cancelled)
    except parallel.Cancelled:
        raise TimeLimitReached from None
    total = None if any(cost is None for cost in costs) else sum(cost for cost in costs if cost is not None)
    return Independent(total, costs, time.perf_counter() - started)


def commodity_min_cost(problem: FlowProblem, k: int, stop: np.ndarray | None = None) -> int | None:
    """The min-cost flow of commodity k alone on min(c, up); None when it cannot route its supply.

    `stop`, a one-byte array, ends the solve when set non-zero (parallel.Cancelled is raised)."""
    from .. import _native

    try:
        status, cost = _native.min_cost_flow(problem.tail, problem.head, problem.capacities[:, k], problem.up,
                                             problem.costs[:, k], problem.supplies[:, k], stop)
    except ValueError as exc:
        raise RuntimeError(f"commodity {k + 1}: {exc}") from None
    if status == "stopped":
        raise parallel.Cancelled
    return cost if status == "optimal" else None


# --- the LPs ----------------------------------------------------------------------------------------------------------

def lp_sizes(problem: FlowProblem) -> tuple[lp_model.LpSize, lp_model.LpSize]:
    """The sizes of the coupled LP and of the congestion LP (one more column, an entry per open arc)."""
    coupled = lp_model.lp_size(problem)
    open_arcs = int(np.count_nonzero(problem.up > 0))
    return coupled, lp_model.LpSize(coupled.columns + 1, coupled.rows, coupled.nonzeros + open_arcs)


def check_sizes(problem: FlowProblem) -> None:
    """Raises ValueError, with the size, when either LP is beyond HiGHS's 32-bit indices."""
    for size in lp_sizes(problem):
        lp_model.check_highs_size(size.rows, size.columns, size.nonzeros)


@dataclass(frozen=True)
class _LpResult:
    status: str
    objective: float | None
    row_value: np.ndarray | None
    basis: Any = None  # HiGHS's final basis at an optimum, to start a related LP from


# HiGHS's simplex_strategy values.
_DUAL: Final = 0  # HiGHS chooses (the dual simplex, as for solve)
_DUAL_ONLY: Final = 1
_PRIMAL: Final = 4


@dataclass(frozen=True)
class _Start:
    """A basis to start the congestion LP from: the statuses of the coupled LP's columns (or of
    the congestion LP's own, lambda last) and rows, and the bound lambda gets meanwhile."""

    basis: Any
    lambda_upper: float = np.inf
    strategy: int = _DUAL_ONLY


def _run_highs(solver: Any, deadline: float | None, budget: float | None = None) -> _LpResult:
    """Runs HiGHS on the model passed to it, stopping at the deadline (or after `budget` seconds);
    every LP solve goes through here."""
    import highspy

    limit = budget
    if deadline is not None:
        remaining = deadline - time.perf_counter()
        if remaining <= 0:
            raise TimeLimitReached
        limit = remaining if limit is None else min(limit, remaining)
    if limit is not None:
        # HiGHS counts its limit over every run of the instance, not from this one.
        solver.setOptionValue("time_limit", solver.getRunTime() + limit)
    solver.run()
    status = solver.getModelStatus()
    if status in (highspy.HighsModelStatus.kOptimal, highspy.HighsModelStatus.kModelEmpty):
        info = solver.getInfo()
        rows = np.asarray(solver.getSolution().row_value, dtype=np.float64)
        return _LpResult(OPTIMAL, float(info.objective_function_value), rows, solver.getBasis())
    if status == highspy.HighsModelStatus.kTimeLimit:
        raise TimeLimitReached
    if status in (highspy.HighsModelStatus.kInfeasible, highspy.HighsModelStatus.kUnboundedOrInfeasible):
        # Every column is bounded, so "infeasible or unbounded" can only be infeasible.
        return _LpResult(INFEASIBLE, None, None)
    raise RuntimeError(f"HiGHS stopped with status {solver.modelStatusToString(status)}")


def _coupled(model: lp_model.LpModel, deadline: float | None) -> tuple[_LpResult, int | None]:
    """The coupled optimum (its basis kept) and the number of binding arcs."""
    solver = lp_solve.highs()
    lp_solve.pass_model(solver, model)
    result = _run_highs(solver, deadline)
    if result.row_value is None:
        return result, None
    up = model.problem.up
    activity = result.row_value[model.num_node_rows:]
    binding = (up > 0) & (activity >= up - BINDING_TOLERANCE * np.maximum(1.0, up))
    return _LpResult(result.status, result.objective, None, result.basis), int(np.count_nonzero(binding))


def _start_from_coupled(model: lp_model.LpModel, deadline: float | None,
                        coupled: _LpResult | None = None) -> _Start | None:
    """The coupled optimum as a start for the congestion LP, lambda at 1 (its flows fit within
    up, so lambda* <= 1): the primal simplex then only has to lower lambda. `coupled` is that
    optimum when already solved. The arcs' lower bounds, which the congestion LP leaves out, are
    left out of the LP solved for the start too (a row held at its lower bound has no place in a
    basis of the congestion LP). None when that LP has no optimum (lambda* > 1)."""
    problem = model.problem
    if model.bundle_has_low.any():
        model = lp_model.build(replace(problem, low=np.zeros_like(problem.low)))
        coupled = None
    if coupled is None:
        try:
            coupled, _ = _coupled(model, deadline)
        except RuntimeError:
            # Costs too large for HiGHS's tolerances, say: they do not matter to lambda*, so the
            # congestion LP is solved without a start.
            return None
    if coupled.basis is None:
        return None
    return _Start(coupled.basis, lambda_upper=1.0, strategy=_PRIMAL)


def congestion_model(model: lp_model.LpModel) -> dict[str, Any]:
    """The congestion LP as the arrays HiGHS takes: the coupled LP's columns (bounded by c alone,
    costless), one column lambda >= 0 of cost 1 with -up[a] in the joint row of each open arc, and
    joint rows sum_k f[a, k] - up[a] * lambda <= 0 (no lower bounds)."""
    problem = model.problem
    start, index, value = model.csc()
    open_arcs = np.flatnonzero(problem.up > 0)
    entries = index.size + open_arcs.size
    lp_model.check_highs_size(model.num_rows, model.num_columns + 1, entries)
    index = np.concatenate([index, (model.num_node_rows + open_arcs).astype(np.int32)])
    value = np.concatenate([value, -problem.up[open_arcs].astype(np.float64)])
    rhs = model.node_rhs.astype(np.float64)
    columns = model.num_columns + 1
    return {
        "columns": columns, "rows": model.num_rows, "entries": entries,
        "cost": np.concatenate([np.zeros(model.num_columns), [1.0]]),
        "lower": np.zeros(columns),
        "upper": np.concatenate([model.upper.astype(np.float64), [np.inf]]),
        "row_lower": np.concatenate([rhs, np.full(problem.num_arcs, -np.inf)]),
        "row_upper": np.concatenate([rhs, np.zeros(problem.num_arcs)]),
        "start": start.astype(np.int32), "index": index, "value": value,
    }


def _congestion_lp(model: lp_model.LpModel, deadline: float | None, start: _Start | None = None) -> _LpResult:
    """The congestion LP.

    From the coupled optimum, lambda held at 1, the primal simplex: the start is feasible, and
    on a 20,000-arc file, K = 10, it took 11,000 iterations where HiGHS's dual simplex from the
    same basis had not finished after 300 s, and the cold LP (primal or dual) after 120 s. The
    bound on lambda leaves the optimum as it is: the start's flows already fit within it.
    From the optimum of the same LP with other joint capacities (only lambda's column
    differs), the dual simplex: 0.3 s on a 5,000-arc file, K = 10, where the primal took 5 s.

    Without a start: HiGHS's primal simplex for PRIMAL_BUDGET seconds, then its dual simplex
    for as long as it takes. Neither wins everywhere: the dual stalled for over 30 s on a
    5,000-arc NETGEN file, K = 4, that the primal solves in 1.9 s, and the primal took over
    40 s on a 20,000-arc random file, K = 10, that the dual solves in 7.7 s. Racing the two on
    two threads needs HiGHS's interrupt callback to stop the loser, and a Python call at every
    simplex iteration made the dual ten times slower."""
    arrays = congestion_model(model)
    if start is not None:
        solver = _pass_congestion(arrays, start.lambda_upper)
        if _set_start(solver, arrays, start):
            solver.setOptionValue("simplex_strategy", start.strategy)
            result = _run_highs(solver, deadline)
            if result.status == OPTIMAL:
                return result
            # Within the tolerances of the LP the start came from, it may not have been feasible here.
    last: TimeLimitReached | None = None
    for strategy, budget in ((_PRIMAL, PRIMAL_BUDGET), (_DUAL, None)):
        solver = _pass_congestion(arrays, np.inf)
        solver.setOptionValue("simplex_strategy", strategy)
        try:
            return _run_highs(solver, deadline, budget)
        except TimeLimitReached as exc:
            last = exc
    assert last is not None
    raise last


def _pass_congestion(arrays: dict[str, Any], lambda_upper: float) -> Any:
    import highspy

    upper = arrays["upper"]
    if lambda_upper != np.inf:
        upper = upper.copy()
        upper[-1] = lambda_upper
    solver = lp_solve.highs()
    status = solver.passModel(
        arrays["columns"], arrays["rows"], arrays["entries"], int(highspy.MatrixFormat.kColwise),
        int(highspy.ObjSense.kMinimize), 0.0, arrays["cost"], arrays["lower"], upper,
        arrays["row_lower"], arrays["row_upper"], arrays["start"], arrays["index"], arrays["value"],
        np.zeros(arrays["columns"], dtype=np.int32))
    if status == highspy.HighsStatus.kError:
        raise RuntimeError("HiGHS refused the congestion LP")
    return solver


def _set_start(solver: Any, arrays: dict[str, Any], start: _Start) -> bool:
    """Hands `start`'s basis to HiGHS; False when it does not fit the LP."""
    import highspy

    columns = list(start.basis.col_status)
    if len(columns) == arrays["columns"] - 1:
        # The coupled LP's basis: lambda joins it nonbasic at its bound.
        columns.append(highspy.HighsBasisStatus.kUpper if start.lambda_upper != np.inf
                       else highspy.HighsBasisStatus.kLower)
    rows = list(start.basis.row_status)
    if len(columns) != arrays["columns"] or len(rows) != arrays["rows"]:
        return False
    basis = highspy.HighsBasis()
    basis.col_status = columns
    basis.row_status = rows
    basis.valid = True
    return bool(solver.setBasis(basis) != highspy.HighsStatus.kError)


# Seconds the primal simplex gets on the congestion LP before the dual takes over: where it
# is the one that converges, it does within seconds.
PRIMAL_BUDGET: Final = 10.0


def congestion(problem: FlowProblem, deadline: float | None = None, start: Any = None) -> Congestion:
    """lambda*, the least multiple of the joint capacities that lets every commodity route its supply.

    The coupled LP is solved first when `start` is None: its optimum starts the congestion LP
    (see _congestion_lp), and the two took less time than the congestion LP alone. `start` is
    the basis of an earlier result (Congestion.basis) on the same file with other joint
    capacities.

    Raises TimeLimitReached at the deadline (a time.perf_counter() value) and ValueError, with
    its size, for an LP beyond HiGHS's indices.
    """
    started = time.perf_counter()
    check_sizes(problem)
    model = lp_model.build(problem)
    first = _start_from_coupled(model, deadline) if start is None else _Start(start)
    result = _congestion_lp(model, deadline, first)
    return Congestion(result.status, _lambda(result), time.perf_counter() - started, result.basis)


# --- all measures under one time limit --------------------------------------------------------------------------------

def measure(problem: FlowProblem, time_limit: float | None = None, workers: int | None = None) -> CouplingReport:
    """Every measure of the file: the independent and coupled optima, their gap, lambda*, the binding arcs.

    Work stops within about a second of `time_limit` seconds (model building included); the
    report then has the status TIME_LIMIT and the measures found by then.

    Raises
    ------
    ValueError
        An LP beyond HiGHS's 32-bit indices (before any work), with its size.
    RuntimeError
        A solver failed.
    ImportError
        highspy is missing.
    """
    started = time.perf_counter()
    check_sizes(problem)
    size = lp_model.lp_size(problem)
    deadline = None if time_limit is None else started + time_limit
    partial = CouplingReport(TIME_LIMIT, None, None, None, None, None, size.columns, size.rows, 0.0)
    found = [partial]
    cancelled = threading.Event()

    steps: dict[str, float] = {}
    mark = [started]

    def done(step: str) -> None:
        now = time.perf_counter()
        steps[step] = now - mark[0]
        mark[0] = now

    def work() -> None:
        independent = independent_optimum(problem, workers, cancelled)
        found[0] = replace(found[0], independent_objective=independent.objective,
                           infeasible_alone=independent.infeasible)
        done("independent")
        if cancelled.is_set():
            return
        model = lp_model.build(problem)
        if independent.infeasible:
            # The coupled LP is infeasible too: its columns are bounded by min(c, up) as well.
            lam = _congestion_lp(model, deadline)
            done("congestion")
            found[0] = replace(found[0], status=INFEASIBLE, congestion=_lambda(lam),
                               cause=_cause(found[0].infeasible_alone, _lambda(lam)))
            return
        # The coupled optimum first: it starts the congestion LP.
        coupled, binding = _coupled(model, deadline)
        done("coupled")
        if coupled.objective is not None:
            assert independent.objective is not None
            found[0] = replace(found[0], coupled_objective=coupled.objective, binding_arcs=binding,
                               coupling_gap=coupling_gap(coupled.objective, independent.objective))
        lam = _congestion_lp(model, deadline, _start_from_coupled(model, deadline, coupled))
        done("congestion")
        found[0] = replace(found[0], congestion=_lambda(lam))
        if coupled.objective is None:
            found[0] = replace(found[0], status=INFEASIBLE, cause=_cause([], found[0].congestion))
            return
        found[0] = replace(found[0], status=OPTIMAL)

    _until(work, deadline, cancelled)
    return replace(found[0], seconds=time.perf_counter() - started, steps=dict(steps))


def _lambda(result: _LpResult) -> float | None:
    return None if result.objective is None else max(0.0, result.objective)


def _until(work: Callable[[], None], deadline: float | None, cancelled: threading.Event) -> None:
    """Runs `work` on a daemon thread until it ends or the deadline passes.

    HiGHS stops itself at the deadline and the min-cost-flow workers are ended, but building a
    model cannot be interrupted: past the deadline the thread is left to finish alone, its
    result unused."""
    failures: list[BaseException] = []

    def run() -> None:
        try:
            work()
        except TimeLimitReached:
            pass
        except BaseException as exc:  # noqa: BLE001 - raised again on the calling thread
            failures.append(exc)

    thread = threading.Thread(target=run, name="quendix-coupling", daemon=True)
    thread.start()
    thread.join(None if deadline is None else max(0.0, deadline - time.perf_counter()))
    if thread.is_alive():
        cancelled.set()
        thread.join(0.5)  # the workers end within one poll
    if failures:
        raise failures[0]


def _cause(infeasible_alone: list[int], lam: float | None) -> str:
    if infeasible_alone:
        listed = ", ".join(map(str, infeasible_alone[:5])) + (" ..." if len(infeasible_alone) > 5 else "")
        if len(infeasible_alone) == 1:
            return f"commodity {listed} cannot route its supply even alone (on min(c, up))"
        return f"commodities {listed} cannot route their supplies even alone (on min(c, up))"
    if lam is not None and not is_jointly_feasible(lam):
        return (f"each commodity can route its supply alone, but together they need {lam:.9g} times the joint "
                "capacities (congestion above 1): only the joint capacity is the cause")
    return "the arcs' lower bounds (low) cannot be met together with the capacities"
