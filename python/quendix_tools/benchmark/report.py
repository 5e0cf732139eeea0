"""What the rows of a benchmark say: the disagreements between solvers and ``summary.txt``."""

from __future__ import annotations

import math
from collections import defaultdict
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Final

from . import solvers
from .results import Row, number

SUMMARY_NAME: Final = "summary.txt"
# The shift of the geometric mean of times, in seconds (the usual one in LP benchmarks): times
# far below it barely count, so a suite of tiny instances does not decide the mean.
TIME_SHIFT: Final = 10.0


@dataclass(frozen=True)
class Disagreement:
    instance: str
    first: str  # "solver: status objective"
    second: str
    reason: str

    def line(self) -> str:
        return f"{self.instance}: {self.first} against {self.second}: {self.reason}"


def _said(row: Row) -> str:
    objective = number(row, "objective")
    return f"{row['solver']} {row['status']}" + ("" if objective is None else f" {objective:.12g}")


def disagreements(rows: Iterable[Row]) -> list[Disagreement]:
    """Pairs of runs on one instance that cannot both be right: two optimal objectives further
    apart than the looser solver's relative tolerance, or infeasible against an optimal objective.

    >>> rows = [{"instance": "a", "sha256": "x", "solver": "highs-simplex", "status": "optimal", "objective": "10"},
    ...         {"instance": "a", "sha256": "x", "solver": "ortools-glop", "status": "optimal", "objective": "11"}]
    >>> [d.reason for d in disagreements(rows)]
    ['relative difference 0.0909 exceeds 1e-06']
    """
    by_instance: dict[str, list[Row]] = defaultdict(list)
    for row in rows:
        by_instance[row["sha256"]].append(row)
    found: list[Disagreement] = []
    for runs in by_instance.values():
        optimal = [row for row in runs if row["status"] == solvers.OPTIMAL and number(row, "objective") is not None]
        infeasible = [row for row in runs if row["status"] == solvers.INFEASIBLE]
        for i, first in enumerate(optimal):
            for second in optimal[i + 1:]:
                a, b = number(first, "objective"), number(second, "objective")
                assert a is not None and b is not None
                allowed = max(solvers.tolerance(first["solver"]), solvers.tolerance(second["solver"]))
                difference = abs(a - b) / max(1.0, abs(a), abs(b))
                if difference > allowed:
                    found.append(Disagreement(first["instance"], _said(first), _said(second),
                                              f"relative difference {difference:.3g} exceeds {allowed:g}"))
        if infeasible:
            # Only an optimum with its objective says the instance is feasible: a command that
            # merely exits with status 0 is recorded optimal without one, whatever it found.
            answered = optimal
            for first in infeasible[:1]:
                for second in answered:
                    found.append(Disagreement(first["instance"], _said(first), _said(second),
                                              "one finds no solution where the other finds an optimum"))
    return found


def shifted_geometric_mean(values: Sequence[float], shift: float = TIME_SHIFT) -> float | None:
    """exp(mean(log(t + shift))) - shift; None for no values.

    >>> round(shifted_geometric_mean([0.0, 0.0]), 6)
    0.0
    """
    if not values:
        return None
    return math.exp(sum(math.log(value + shift) for value in values) / len(values)) - shift


def summary(rows: Sequence[Row], found: Sequence[Disagreement]) -> str:
    """A table per solver (runs, solved, failed, at the time limit, shifted geometric mean of the
    time), then the disagreements."""
    by_solver: dict[str, list[Row]] = defaultdict(list)
    for row in rows:
        by_solver[row["solver"]].append(row)
    instances = len({row["sha256"] for row in rows})
    header = ("solver", "runs", "solved", "failed", "time limit", f"sgm time (s, shift {TIME_SHIFT:g})")
    table = [header]
    for solver, runs in by_solver.items():
        times = [t for row in runs if (t := number(row, "seconds")) is not None]
        mean = shifted_geometric_mean(times)
        table.append((solver, str(len(runs)),
                      str(sum(row["status"] in solvers.SOLVED for row in runs)),
                      str(sum(row["status"] in (solvers.ERROR, solvers.MEMORY_LIMIT) for row in runs)),
                      str(sum(row["status"] == solvers.TIME_LIMIT for row in runs)),
                      "" if mean is None else f"{mean:.3f}"))
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    lines = [f"{len(rows)} runs on {instances} instance{'s' if instances != 1 else ''}", ""]
    lines += ["  ".join(value.ljust(width) if i == 0 else value.rjust(width)
                        for i, (value, width) in enumerate(zip(line, widths))).rstrip() for line in table]
    lines.append("")
    lines.append("solved: optimal, infeasible or unbounded; failed: error or memory limit; a run's time at the limit "
                 "counts as it was recorded")
    lines.append("")
    if found:
        lines.append(f"{len(found)} disagreement{'s' if len(found) != 1 else ''}:")
        lines += [f"  {disagreement.line()}" for disagreement in found]
    else:
        lines.append("no disagreements")
    return "\n".join(lines) + "\n"
