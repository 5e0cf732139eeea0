"""Generating an instance file with its commodities checked and, on request, repaired.

`quendix generate --check` and `--reopen-infeasible` write their instances with
`write_instance` here: the feasibility test runs on the generated arrays (the
file is not read back), and a repair rewrites only the capacities of the arcs it
reopens in the file the module wrote, before the file appears under its name.
"""

from __future__ import annotations

import dataclasses
import functools
import os
import time
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np
import quendix

from ..flow import problem as flow_problem
from . import instance as generation
from ..flow import repair
from ..arrays import IntArray, commodity_arrays
from ..atomic import output_path
from ..flow import coupling
from ..flow.coupling import is_jointly_feasible
from ..flow.feasibility import FeasibilityReport, check
from ..flow.tighten import Tightened, check_target, tighten
from .instance import InstanceReport
from ..settings import Settings

@dataclass(frozen=True)
class CheckedInstance(InstanceReport):
    """An instance report with the feasibility of the file as written and the repair made."""

    feasibility: FeasibilityReport | None = None  # of the file as written
    reopening: repair.Reopening | None = None  # None unless a repair was asked for
    # lambda* of the file as written, when the joint test was asked for (None when a commodity
    # cannot route its supply even on its own capacities).
    congestion: float | None = None
    joint_tested: bool = False
    tightening: Tightened | None = None  # None unless a congestion was asked for

    @property
    def jointly_infeasible(self) -> bool:
        """The joint test was made and the commodities cannot share the joint capacities."""
        return self.joint_tested and not is_jointly_feasible(self.congestion)

    @property
    def infeasible(self) -> list[int]:
        """The commodities (1-based) that cannot route their supply in the file as written."""
        return [] if self.feasibility is None else [v.commodity for v in self.feasibility.infeasible]

    def summary(self) -> str:
        """The words the generate summary line adds, starting with a comma."""
        text = ""
        if self.reopening is not None:
            count = self.reopening.count
            text += f", {count} arc{'' if count == 1 else 's'} reopened"
            if self.reopening.unrepairable:
                text += f" (commodities {_listed(self.reopening.unrepairable)} stay infeasible with every arc open)"
        if self.tightening is not None:
            text += (f", joint capacities scaled by {self.tightening.record.factor} to congestion "
                     f"{self.tightening.record.target!r}")
        if self.feasibility is not None:
            text += (", every commodity feasible" if not self.infeasible
                     else f", infeasible commodities {_listed(self.infeasible)}")
        if self.joint_tested:
            lam = "unbounded" if self.congestion is None else f"{self.congestion:.6g}"
            text += (f", jointly {'in' if self.jointly_infeasible else ''}feasible (congestion {lam})")
        return text


def write_instance(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                   path: str | os.PathLike[str], reopen_infeasible: bool = False, joint: bool = False,
                   congestion: float | None = None) -> CheckedInstance:
    """Generates the instance of ``seed``, checks every commodity, repairs on request, and writes it.

    Parameters
    ----------
    instance, settings, seed, path
        As :func:`quendix_tools.generation.instance.write_instance`.
    reopen_infeasible
        Reopen closed arcs for a commodity that zeroing left without a feasible flow.
    joint
        Also test whether the commodities can route their supplies together (the congestion LP,
        HiGHS), on the file as written.
    congestion
        Scale the joint capacities of the file (after any reopening) to this congestion
        (:func:`quendix_tools.flow.tighten.tighten`, recorded in a comment line).

    Returns
    -------
    CheckedInstance
        With the feasibility of the file as written and the reopening made.

    Raises
    ------
    MemoryError, OSError
        As the plain writer; ImportError without OR-Tools.

    Examples
    --------
    >>> report = write_instance(instance, settings, 7, "k3.mcf", reopen_infeasible=True)  # doctest: +SKIP
    >>> report.infeasible  # doctest: +SKIP
    []
    """
    started = time.perf_counter()
    data = settings.generate(instance, seed)
    problem = flow_problem.from_generated(instance, data)
    report = check(problem)
    reopening = None
    if reopen_infeasible:
        # The drawn capacities cost a second generation: made only when there is something to repair.
        drawn = None if report.feasible else drawn_capacities(instance, settings, seed, problem)
        reopening = repair.plan(problem, drawn, report)
        if reopening.count:
            problem = repair.apply(problem, reopening)
            report = check(problem)
    reopened = reopening if reopening is not None and reopening.count else None
    patches: list[Callable[[str], None]] = []
    if reopened is not None:
        patches.append(functools.partial(_reopen_in_file, reopened))
    tightened: list[Tightened] = []
    if congestion is not None:
        check_target(congestion)
        patches.append(functools.partial(_tighten_in_file, problem, congestion, tightened))
    lam = coupling.congestion(problem).value if joint and congestion is None else None
    written = generation.save_and_describe(
        CheckedInstance, instance, settings, seed, data, path, started,
        patch=functools.partial(_patched, patches) if patches else None,
        capacities=None if reopened is None else problem.capacities,
        feasibility=report, reopening=reopening,
    )
    if congestion is not None:
        # The tightened file's own congestion, recomputed on it.
        lam = tightened[0].congestion
    return dataclasses.replace(written, congestion=lam, joint_tested=joint,
                               tightening=tightened[0] if tightened else None)


def _patched(patches: list[Callable[[str], None]], written: str) -> None:
    for patch in patches:
        patch(written)


def _tighten_in_file(problem: flow_problem.FlowProblem, target: float, found: list[Tightened], written: str) -> None:
    """Scales the joint capacities of the file ``written`` to the congestion ``target``."""
    found.append(tighten(written, target, written, problem=problem))


def _reopen_in_file(reopening: repair.Reopening, written: str) -> None:
    """Rewrites the capacities of the reopened arcs in the file ``written``."""
    with output_path(written) as patched:
        repair.patch_capacities(written, patched, reopening)


def drawn_capacities(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                     problem: flow_problem.FlowProblem) -> IntArray | None:
    """The capacities the generator drew before zeroing, or None when they cannot be had.

    Zeroing draws no random numbers, so the same settings without it give the drawn values;
    this is checked on every arc left open before they are used.

    Parameters
    ----------
    instance, settings, seed
        What the instance was made from.
    problem
        The instance as made (with zeroing).

    Returns
    -------
    numpy.ndarray or None
        (arcs, K) capacities; None without zeroing or randomized capacities, or when the values
        do not match.

    Raises
    ------
    MemoryError
        The second generation does not fit.

    Examples
    --------
    >>> drawn_capacities(instance, settings, 7, problem).shape  # doctest: +SKIP
    (160, 3)
    """
    if settings.zero_fraction is None or not settings.randomize_caps:
        return None
    unzeroed = commodity_arrays(dataclasses.replace(settings, zero_fraction=None).generate(instance, seed)).capacities
    still_open = problem.capacities != 0
    if unzeroed.shape != problem.capacities.shape or not np.array_equal(unzeroed[still_open],
                                                                        problem.capacities[still_open]):
        return None
    drawn: IntArray = np.asarray(unzeroed)
    return drawn


def _listed(commodities: list[int]) -> str:
    return ", ".join(map(str, commodities))
