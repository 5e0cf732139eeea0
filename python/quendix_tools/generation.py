"""Making one instance file: generate, write it safely, and describe what was made."""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field

import quendix

from . import _native
from .arrays import commodity_arrays
from .atomic import output_path
from .settings import Settings
from .stats import closed_arcs_per_commodity

__all__ = ["InstanceReport", "write_instance"]


@dataclass(frozen=True)
class InstanceReport:
    """What :func:`write_instance` made."""

    path: str
    seed: int
    num_nodes: int
    num_arcs: int
    num_commodities: int
    heterogeneity: float
    closed_arcs: list[int] = field(repr=False)
    bytes: int
    seconds: float


def write_instance(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                   path: str | os.PathLike[str]) -> InstanceReport:
    """Generates the instance of ``seed`` and writes it to ``path``, which appears only when the
    file is complete. Safe to call from several threads at once: the module's work runs without
    the interpreter lock."""
    started = time.perf_counter()
    data = settings.generate(instance, seed)
    with output_path(path) as temporary:
        quendix.save_multi_commodity_instance(temporary, instance, data)
        size = os.path.getsize(temporary)
    arrays = commodity_arrays(data)
    return InstanceReport(
        path=os.fspath(path),
        seed=seed,
        num_nodes=instance.num_nodes,
        num_arcs=arrays.num_arcs,
        num_commodities=settings.num_commodities,
        heterogeneity=_native.heterogeneity(data, instance),
        closed_arcs=closed_arcs_per_commodity(arrays).tolist(),
        bytes=size,
        seconds=time.perf_counter() - started,
    )
