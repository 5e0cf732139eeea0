"""The files a suite makes: one job per base file, grid point and seed, named for its settings."""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from typing import Final

from ..settings import Method, Settings
from .file import BaseFile, Suite, file_stem

__all__ = ["INSTANCE_SUFFIX", "Job", "plan", "instance_name"]

INSTANCE_SUFFIX: Final = ".mcf"


@dataclass(frozen=True)
class Job:
    """One instance file to make: everything a worker needs, and nothing it cannot pickle."""

    name: str  # file name inside the output folder
    base: BaseFile
    settings: Settings
    seed: int
    check: bool = False
    scratch: bool = False  # made only to be hashed (verification), then removed
    coupling: bool = False  # measure the coupling gap and the congestion of the file made
    congestion: float | None = None  # scale the joint capacities to this congestion
    reopen_infeasible: bool = False
    # Verification only: the factor the file records, applied to the base made again instead of
    # solving for it (another machine's LP may round the ninth digit the other way).
    factor: str | None = None


def plan(suite: Suite) -> list[Job]:
    """The suite's files in a fixed order: base file, then the grid, then the seeds.

    Settings whose instance does not depend on the seed (the uniform split without randomized
    values) are made once, with the first seed."""
    width = len(str(max(r.stop - 1 for r in suite.seeds)))
    first_seed = suite.seeds[0].start
    jobs = []
    for base in suite.bases:
        stem = file_stem(base.label)
        for settings in suite.settings:
            for congestion in suite.congestions:
                for seed in _seeds(suite) if settings.uses_seed else iter([first_seed]):
                    name = instance_name(stem, settings, seed, width, congestion, suite.reopen_infeasible)
                    jobs.append(Job(name, base, settings, seed, suite.check, coupling=suite.coupling,
                                    congestion=congestion, reopen_infeasible=suite.reopen_infeasible))
    return jobs


def instance_name(stem: str, settings: Settings, seed: int, seed_width: int = 1, congestion: float | None = None,
                  reopen_infeasible: bool = False) -> str:
    """``<base>_k<K>_<method>[-c<concentration>][_caps<A>-<B>][_costs<A>-<B>][_z<F>][_reopened][_L<L>]_s<seed>.mcf``:
    only letters, digits, '.', '-' and '_', and different settings give different names (numbers
    are written in their shortest exact form)."""
    parts = [stem, f"k{settings.num_commodities}", settings.method.label]
    if settings.method == Method.BETA_BINOMIAL:
        parts[-1] += f"-c{_number(settings.concentration)}"
    if settings.randomize_caps:
        parts.append(f"caps{_number(settings.cap_band[0])}-{_number(settings.cap_band[1])}")
    if settings.randomize_costs:
        parts.append(f"costs{_number(settings.cost_band[0])}-{_number(settings.cost_band[1])}")
    if settings.zero_fraction is not None:
        parts.append(f"z{_number(settings.zero_fraction)}")
    if reopen_infeasible:
        parts.append("reopened")
    if congestion is not None:
        parts.append(f"L{_number(congestion)}")
    parts.append(f"s{seed:0{seed_width}d}")
    return "_".join(parts) + INSTANCE_SUFFIX


def _number(value: float) -> str:
    text = repr(float(value))
    return text.removesuffix(".0")


def _seeds(suite: Suite) -> Iterator[int]:
    for seeds in suite.seeds:
        yield from seeds
