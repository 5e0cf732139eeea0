"""Making one instance file: generate, write it safely, and describe what was made."""

from __future__ import annotations

import contextlib
import dataclasses
import os
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any, TypeVar

import quendix

from .. import _native
from ..arrays import IntArray, commodity_arrays
from ..atomic import FLUSH_EVERY, FlushBehind, output_path, synced_meanwhile
from ..background import Background
from ..settings import Settings
from ..stats import closed_arcs_per_commodity

__all__ = ["InstanceReport", "Writer", "generated_and_written", "write_instance", "save_and_describe"]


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

    @property
    def infeasible(self) -> list[int]:
        """The commodities (1-based) found unable to route their supply: none unless checked."""
        return []

    def summary(self) -> str:
        """The words the generate summary line adds for what was checked or repaired, starting
        with a comma: none unless checked."""
        return ""


Report = TypeVar("Report", bound=InstanceReport)
Writer = Callable[[quendix.NetworkInstance, Settings, int, "str | os.PathLike[str]"], InstanceReport]


def write_instance(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                   path: str | os.PathLike[str]) -> InstanceReport:
    """Generates the instance of ``seed`` and writes it to ``path``, which appears only when the
    file is complete. Safe to call from several threads at once: the module's work runs without
    the interpreter lock.

    Parameters
    ----------
    instance
        The single-commodity network.
    settings
        Checked settings.
    seed
        0 to 2^64 - 1.
    path
        The file to write.

    Returns
    -------
    InstanceReport

    Raises
    ------
    MemoryError
        The tables do not fit.
    OSError
        The file cannot be written (nothing is left under ``path``, an old file stays).

    Examples
    --------
    >>> from quendix_tools.settings import Method
    >>> instance = quendix.load_min_instance("examples/netgen_small.min")  # doctest: +SKIP
    >>> write_instance(instance, Settings(3, Method.SPREAD), 7, "k3.mcf").closed_arcs  # doctest: +SKIP
    [0, 0, 0]
    """
    return generated_and_written(instance, settings, seed, path)[0]


def generated_and_written(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                          path: str | os.PathLike[str]) -> tuple[InstanceReport, quendix.MultiCommodityData]:
    """:func:`write_instance`, and the data it wrote. The file is written while the tables are
    generated (:meth:`~quendix_tools.settings.Settings.generate_and_save`), with its bytes
    flushed to the device as they come; the summary is made while the rest is flushed.

    Examples
    --------
    >>> report, data = generated_and_written(instance, Settings(3, Method.SPREAD), 7, "k3.mcf")  # doctest: +SKIP
    """
    started = time.perf_counter()
    with output_path(path) as temporary:
        with flushed_while_written(temporary):
            data = settings.generate_and_save(instance, seed, temporary)
        size = os.path.getsize(temporary)
        with synced_meanwhile(temporary):
            summary = _described(instance, data)
    return _report(InstanceReport, instance, settings, seed, path, summary, size, started), data


def _described(instance: quendix.NetworkInstance, data: quendix.MultiCommodityData,
               capacities: IntArray | None = None) -> tuple[float, list[int], int]:
    """The data's heterogeneity, closed arcs per commodity (of ``capacities`` when given, the
    capacities a file holds after a change) and arc count."""
    table = commodity_arrays(data)
    if capacities is not None:
        table = dataclasses.replace(table, capacities=capacities, capacities_vary=True)
    return _native.heterogeneity(data, instance), closed_arcs_per_commodity(table).tolist(), table.num_arcs


def save_and_describe(kind: type[Report], instance: quendix.NetworkInstance, settings: Settings, seed: int,
                      data: quendix.MultiCommodityData, path: str | os.PathLike[str], started: float, *,
                      patch: Callable[[str], None] | None = None, capacities: IntArray | None = None,
                      **extra: Any) -> Report:
    """Writes ``data`` to ``path`` and returns a ``kind`` of report on it, with ``extra`` fields
    for a kind that says more; ``seconds`` count from ``started``. The summary is computed while
    the file is written.

    Parameters
    ----------
    kind
        :class:`InstanceReport` or a subclass.
    instance, settings, seed, data
        The network, the settings and seed ``data`` was generated with, and ``data``.
    path
        The file to write.
    started
        ``time.perf_counter()`` when the work began.
    patch
        Changes the written file (its temporary name) before it appears under its name.
    capacities
        The per-commodity capacities the file holds after ``patch``, when they differ from the
        data's.
    extra
        The fields ``kind`` adds.

    Returns
    -------
    kind

    Raises
    ------
    OSError
        The file cannot be written.

    Examples
    --------
    >>> data = settings.generate(instance, 7)  # doctest: +SKIP
    >>> save_and_describe(InstanceReport, instance, settings, 7, data, "k3.mcf", time.perf_counter())  # doctest: +SKIP
    """
    with output_path(path) as temporary:
        # The summary needs only the data: made on another thread while the file is written.
        described = Background(lambda: _described(instance, data, capacities), "quendix-describe")
        with flushed_while_written(temporary):
            quendix.save_multi_commodity_instance(temporary, instance, data)
        if patch is not None:
            patch(temporary)
        size = os.path.getsize(temporary)
        with synced_meanwhile(temporary):
            summary = described.result()
    return _report(kind, instance, settings, seed, path, summary, size, started, **extra)


def _report(kind: type[Report], instance: quendix.NetworkInstance, settings: Settings, seed: int,
            path: str | os.PathLike[str], summary: tuple[float, list[int], int], size: int, started: float,
            **extra: Any) -> Report:
    """A ``kind`` of report on the file of ``size`` bytes at ``path``, ``summary`` being what
    :func:`_described` says of its data."""
    heterogeneity, closed_arcs, num_arcs = summary
    return kind(path=os.fspath(path), seed=seed, num_nodes=instance.num_nodes, num_arcs=num_arcs,
                num_commodities=settings.num_commodities, heterogeneity=heterogeneity, closed_arcs=closed_arcs,
                bytes=size, seconds=time.perf_counter() - started, **extra)


@contextlib.contextmanager
def flushed_while_written(path: str, interval: float = FLUSH_EVERY) -> Iterator[None]:
    """Flushes what the block has written of ``path`` so far to the device, every ``interval``
    seconds on another thread: the device then writes while the file is formatted, and the
    flush before the rename finds little left instead of the whole file (about a second for
    700 MB here). The file must exist when the block starts.

    Parameters
    ----------
    path
        The file the block writes (it may truncate it; the flushes follow the same file).
    interval
        Seconds between flushes.

    Raises
    ------
    OSError
        A flush failed, when the block ends (a failure is reported once per file, so it is
        never dropped here).

    Examples
    --------
    >>> with flushed_while_written(temporary):  # doctest: +SKIP
    ...     quendix.save_multi_commodity_instance(temporary, instance, data)
    """
    handle = os.open(path, os.O_RDONLY)
    try:
        with FlushBehind(handle, every=interval):
            yield
    finally:
        os.close(handle)
