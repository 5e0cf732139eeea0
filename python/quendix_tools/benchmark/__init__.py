"""Benchmarking LP solvers over a family of instances: every run isolated in a process of its
own, ``results.csv`` kept as runs finish, the disagreements between solvers, ``summary.txt``
and a performance profile (``profile.png``).

Examples
--------
>>> from quendix_tools import benchmark
>>> options = benchmark.Options(solvers=("highs-simplex", "ortools-glop"), time_limit=60)
>>> outcome = benchmark.bench(["family/manifest.json"], "out", options, jobs=2)  # doctest: +SKIP
>>> outcome.disagreements  # doctest: +SKIP
[]

Modules: ``solvers`` (the built-in solvers), ``worker`` (one run, as a process), ``runs``
(starting, limiting and judging a run), ``results`` (results.csv), ``report`` (agreement and
summary), ``profile`` (the performance profile), ``harness`` (the plan and its execution).
"""

from __future__ import annotations

from .harness import BenchError, Instance, Observer, Options, Outcome, UserSolver, bench, builtin_solvers, user_solver
from .solvers import BUILTIN, STATUSES, installed

__all__ = ["BUILTIN", "STATUSES", "BenchError", "Instance", "Observer", "Options", "Outcome", "UserSolver", "bench",
           "builtin_solvers", "installed", "user_solver"]
