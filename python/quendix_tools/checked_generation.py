"""Generating an instance file with its commodities checked and, on request, repaired.

`quendix generate --check` and `--reopen-infeasible` call `write_instance` here:
the feasibility test runs on the generated arrays (the file is not read back),
and a repair rewrites only the capacities of the arcs it reopens in the file
the module wrote, before the file appears under its final name.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, replace

import numpy as np
import quendix

from . import _native, flow_problem, repair
from .arrays import IntArray, commodity_arrays
from .atomic import output_path
from .feasibility import FeasibilityReport, check
from .generation import InstanceReport
from .settings import Settings


@dataclass(frozen=True)
class CheckedInstance:
    instance: InstanceReport
    feasibility: FeasibilityReport | None  # of the instance as written (after any repair)
    reopening: repair.Reopening | None  # None unless a repair was asked for


def write_instance(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                   path: str | os.PathLike[str], check_feasibility: bool = True,
                   reopen_infeasible: bool = False) -> CheckedInstance:
    started = time.perf_counter()
    data = settings.generate(instance, seed)
    problem = flow_problem.from_generated(instance, data)
    report = check(problem) if check_feasibility or reopen_infeasible else None
    reopening = None
    if reopen_infeasible and report is not None:
        reopening = repair.plan(problem, drawn_capacities(instance, settings, seed, problem), report)
        if reopening.count:
            problem = repair.apply(problem, reopening)
            report = check(problem)
    with output_path(path) as temporary:
        quendix.save_multi_commodity_instance(temporary, instance, data)
        if reopening is not None and reopening.count:
            with output_path(temporary) as patched:
                repair.patch_capacities(temporary, patched, reopening)
        size = os.path.getsize(temporary)
    closed = ((problem.capacities == 0).sum(axis=0) if problem.num_arcs
              else np.zeros(problem.num_commodities, dtype=np.int64))
    report_instance = InstanceReport(
        path=os.fspath(path),
        seed=seed,
        num_nodes=instance.num_nodes,
        num_arcs=problem.num_arcs,
        num_commodities=settings.num_commodities,
        heterogeneity=_native.heterogeneity(data, instance),
        closed_arcs=[int(c) for c in closed],
        bytes=size,
        seconds=time.perf_counter() - started,
    )
    return CheckedInstance(report_instance, report if check_feasibility else None, reopening)


def drawn_capacities(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                     problem: flow_problem.FlowProblem) -> IntArray | None:
    """The capacities the generator drew before zeroing, or None when they cannot be had.

    Zeroing draws no random numbers, so the same settings without it give the drawn values;
    this is checked on every arc left open before they are used.
    """
    if settings.zero_fraction is None or not settings.randomize_caps:
        return None
    unzeroed = commodity_arrays(replace(settings, zero_fraction=None).generate(instance, seed)).capacities
    still_open = problem.capacities != 0
    if unzeroed.shape != problem.capacities.shape or not np.array_equal(unzeroed[still_open],
                                                                        problem.capacities[still_open]):
        return None
    drawn: IntArray = np.asarray(unzeroed)
    return drawn
