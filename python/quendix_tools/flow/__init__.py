"""Multi-commodity flow problems as arrays, and what is computed on them: the LP model, the
per-commodity feasibility test, the repair of infeasible commodities and the HiGHS solve.

Examples
--------
>>> from quendix_tools.flow import problem, solve
>>> lp = problem.load("k3.mcf")  # doctest: +SKIP
>>> solve.solve(lp, time_limit=60).status  # doctest: +SKIP
'optimal'
"""

from __future__ import annotations

from .problem import FlowProblem, load

__all__ = ["FlowProblem", "load"]
