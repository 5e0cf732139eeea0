"""A run of `quendix generate`: the seeds and the names of their files, what the run needs and
may do at once, and the instances made one after the other or several at a time.

The road of a seed, each stop calling the next and none calling back: the command gives the
seed list to :func:`seed_plan`; :func:`run` names each seed's file and hands both to an
:class:`~quendix_tools.generation.jobs.OrderedRunner`, which calls the writer
(:func:`~quendix_tools.generation.instance.write_instance` or the checked one) with them, which
calls :meth:`Settings.generate <quendix_tools.settings.Settings.generate>`, which calls the
module. Only the reports come back up. Refusals are :class:`~quendix_tools.generation.errors.GenerationError` or
:class:`~quendix_tools.settings.SettingsError`; a caller words them for its own options.

Examples
--------
>>> import quendix
>>> from quendix_tools.generation import batch, write_instance
>>> from quendix_tools.settings import Method, Settings
>>> settings = Settings(3, Method.SPREAD)
>>> plan = batch.seed_plan(None, "1-4", settings, force=False)
>>> instance = quendix.load_min_instance("examples/netgen_small.min")  # doctest: +SKIP
>>> source = batch.Source("examples/netgen_small.min")
>>> prepared = batch.prepare(instance, settings, plan, "out/k3.mcf", 2, source)  # doctest: +SKIP
>>> [r.path for r in batch.run(prepared, write_instance, print)]  # doctest: +SKIP
['out/k3_s1.mcf', 'out/k3_s2.mcf', 'out/k3_s3.mcf', 'out/k3_s4.mcf']
"""

from __future__ import annotations

import contextlib
import os
import threading
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from itertools import chain
from pathlib import Path

import quendix

from .. import seeds as seed_lists
from ..arrays import NetworkArrays, network_arrays
from ..atomic import OutputError, check_target
from ..messages import describe, format_bytes
from ..settings import GENERATOR_DEFAULTS, Settings, SettingsError, SettingsNote
from ..survey import ArcExtremes, Finding, arc_extremes, check_min, generation_findings, problems
from .errors import (GenerationError, InputUnfit, InstanceFailed, SameInstanceForEverySeed, SeedListRefused)
from .instance import InstanceReport, Writer
from .jobs import JobCount, OrderedRunner, TaskFailed, cap_jobs
from .room import Room, available_memory, check_room, room_needed

__all__ = ["DEFAULT_SEED", "SeedPlan", "seed_plan", "seed_path", "Source", "Batch", "check_output", "prepare", "run",
           "input_warnings"]

DEFAULT_SEED = GENERATOR_DEFAULTS["seed"]


# -- seeds and the names of their files --------------------------------------------------------------------------

@dataclass(frozen=True)
class SeedPlan:
    """The seeds to run and how their files are named."""

    ranges: list[range]
    one_file_per_seed: bool
    # Several seeds were asked for and all give the same instance: written once (``force``).
    collapsed: bool = False

    @property
    def count(self) -> int:
        """How many files the plan writes."""
        return seed_lists.seed_count(self.ranges)

    @property
    def width(self) -> int:
        """Digits of the widest seed: names are zero-padded to it so that they sort in seed order."""
        return len(str(max(r.stop - 1 for r in self.ranges)))

    def outputs(self, output: str | os.PathLike[str]) -> Iterator[tuple[int, Path]]:
        """Every (seed, file) of the plan, in seed-list order; OUTPUT itself for a single file."""
        target = Path(output)
        for seed in chain.from_iterable(self.ranges):
            yield seed, (seed_path(target, seed, self.width) if self.one_file_per_seed else target)


def seed_plan(seed: int | None, seeds: str | None, settings: Settings, force: bool) -> SeedPlan:
    """One seed (default the module's) or a seed list.

    Parameters
    ----------
    seed
        One seed, or None.
    seeds
        A seed list (``1-100``, ``1,5,9-12``), or None.
    settings
        The settings: a list with settings that use no randomness would write the same instance
        under every name.
    force
        Write such an instance once, under OUTPUT, instead of refusing.

    Returns
    -------
    SeedPlan

    Raises
    ------
    SeedListRefused
        A seed outside 0 to 2^64 - 1, or a list that does not name each seed once (``field`` is
        ``seed`` or ``seeds``).
    SameInstanceForEverySeed
        A list with settings that use no randomness, without ``force``.

    Examples
    --------
    >>> from quendix_tools.settings import Method
    >>> plan = seed_plan(None, "8-10,99", Settings(2, Method.SPREAD), force=False)
    >>> [path.name for _, path in plan.outputs("inst.mcf")]
    ['inst_s08.mcf', 'inst_s09.mcf', 'inst_s10.mcf', 'inst_s99.mcf']
    """
    if seeds is None:
        value = DEFAULT_SEED if seed is None else seed
        if not 0 <= value < seed_lists.SEED_LIMIT:
            raise SeedListRefused("seed", f"seed {value} is outside 0 to {seed_lists.SEED_LIMIT - 1}")
        return SeedPlan([range(value, value + 1)], one_file_per_seed=False)
    try:
        ranges = seed_lists.parse_seeds(seeds)
    except seed_lists.SeedListError as exc:
        raise SeedListRefused("seeds", str(exc)) from None
    if not settings.uses_seed:
        if not force:
            raise SameInstanceForEverySeed("these settings use no randomness (uniform split, capacities and costs "
                                           "not randomized), so every seed gives the same instance")
        return SeedPlan([range(ranges[0].start, ranges[0].start + 1)], one_file_per_seed=False, collapsed=True)
    return SeedPlan(ranges, one_file_per_seed=True)


def seed_path(output: Path, seed: int, width: int = 1) -> Path:
    """OUTPUT's stem + ``_s<seed>`` (zero-padded to ``width``) + OUTPUT's suffix.

    Parameters
    ----------
    output
        OUTPUT.
    seed
        The seed.
    width
        Digits of the widest seed of the run.

    Returns
    -------
    Path

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> seed_path(Path("out/k3.mcf"), 7, 3).as_posix()
    'out/k3_s007.mcf'
    """
    return output.with_name(f"{output.stem}_s{seed:0{width}d}{output.suffix}")


# -- what a run needs and may do ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class Source:
    """The input file: ``path`` is what the readers open, ``name`` what messages say (a pipe
    read into a temporary copy has both)."""

    path: str
    name: str = ""

    @property
    def shown(self) -> str:
        return self.name or self.path

    @property
    def copied(self) -> bool:
        return bool(self.name) and self.name != self.path


@dataclass(frozen=True)
class Batch:
    """A run checked and ready: :func:`prepare` makes it, :func:`run` runs it."""

    instance: quendix.NetworkInstance
    net: NetworkArrays
    settings: Settings
    plan: SeedPlan
    output: Path
    source: Source
    room: Room
    jobs: JobCount
    # Where the settings change nothing, or less than asked, with this input: for warnings.
    notes: list[SettingsNote] = field(default_factory=list)
    # The input's smallest and largest capacity and cost (None without arcs), for the checks.
    extremes: ArcExtremes | None = None

    @property
    def shape(self) -> str:
        return f"{self.net.nodes.size} nodes, {self.net.tail.size} arcs, K={self.settings.num_commodities}"


def prepare(instance: quendix.NetworkInstance, settings: Settings, plan: SeedPlan, output: str | os.PathLike[str],
            jobs: int, source: Source, memory: int | None = None) -> Batch:
    """Checks a run against its input and the machine before any instance is made.

    Parameters
    ----------
    instance
        The loaded input.
    settings
        Checked settings (:meth:`Settings.check`).
    plan
        The seeds (:func:`seed_plan`).
    output
        OUTPUT (the files are named from it).
    jobs
        Instances asked to be made at once.
    source
        The input file (for the input checks and to refuse writing over it).
    memory
        The memory available; measured now when None.

    Returns
    -------
    Batch
        With the job count lowered to what the CPUs and memory allow (``jobs.reason`` says why).

    Raises
    ------
    SettingsError
        A zeroing without arcs to close, or a band that would leave the 64-bit range on this
        input (``field`` names the setting).
    RoomError
        One instance does not fit in the memory, or all the files together on the disk.
    InputUnfit
        OUTPUT cannot be written.

    Examples
    --------
    See the module's.
    """
    target = check_output(output)
    net = network_arrays(instance)
    if settings.zero_fraction is not None and net.tail.size == 0:
        raise SettingsError("zero_fraction", f"needs arcs to close, and {source.shown} has none")
    extremes = arc_extremes(net)
    if extremes is not None:
        settings.check_values(extremes.up_max, extremes.cost_max)
    memory = available_memory() if memory is None else memory
    room = room_needed(net, settings)
    check_room(room, plan.count, target.parent, memory)
    count = cap_jobs(min(jobs, plan.count), room.memory, memory)
    return Batch(instance, net, settings, plan, target, source, room, count, settings.notes(int(net.tail.size)),
                 extremes)


def check_output(output: str | os.PathLike[str]) -> Path:
    """Refuses at once an OUTPUT that could not be written after the work: its folder is
    missing, or it is a folder or a device.

    Parameters
    ----------
    output
        OUTPUT as given.

    Returns
    -------
    Path
        OUTPUT.

    Raises
    ------
    InputUnfit

    Examples
    --------
    >>> check_output("no/such/folder/k3.mcf")
    Traceback (most recent call last):
    ...
    quendix_tools.generation.errors.InputUnfit: cannot write no/such/folder/k3.mcf: the folder no/such/folder does not exist
    """
    target = Path(output)
    try:
        check_target(target)
    except OutputError as exc:
        raise InputUnfit(str(exc)) from None
    return target


# -- the run ------------------------------------------------------------------------------------------------------

def run(batch: Batch, write: Writer, warn: Callable[[str], None]) -> Iterator[InstanceReport]:
    """Makes every instance of the plan and yields its report, in seed-list order.

    Parameters
    ----------
    batch
        From :func:`prepare`.
    write
        Makes one instance file (:func:`~quendix_tools.generation.writer`).
    warn
        Receives the input's warnings, one line each, from another thread as soon as they are
        made (the line survey runs beside the first instance); all are out before the first
        report and before the error that ends the run.

    Yields
    ------
    InstanceReport
        One per file.

    Raises
    ------
    InstanceFailed
        An instance could not be made (its cause chained); no new one starts, those being
        written are finished first.
    InputUnfit
        A file name of the plan is the input file.
    GenerationError
        The input checks failed to read the input.

    Examples
    --------
    See the module's.
    """
    with _InputChecks(batch, warn) as checks, OrderedRunner(write, batch.jobs.jobs) as runner:
        try:
            for seed, path in _checked_outputs(batch):
                for report in runner.submit(batch.instance, batch.settings, seed, path):
                    checks.wait()
                    yield report
            for report in runner.finish():
                checks.wait()
                yield report
        except TaskFailed as failed:
            _, _, seed, path = failed.task
            raise _instance_failed(os.fspath(path), seed, failed.__cause__, batch.room) from failed.__cause__


def _checked_outputs(batch: Batch) -> Iterator[tuple[int, Path]]:
    for seed, path in batch.plan.outputs(batch.output):
        if not batch.source.copied and path.exists() and os.path.samefile(path, batch.source.path):
            raise InputUnfit(f"{path} is the input file; choose another output")
        yield seed, path


def _instance_failed(path: str, seed: int, cause: BaseException | None, room: Room) -> InstanceFailed:
    if isinstance(cause, MemoryError):
        return InstanceFailed(path, seed, f"not enough memory; its tables need at least {format_bytes(room.memory)}",
                              "use fewer commodities")
    return InstanceFailed(path, seed, describe(cause) if cause is not None else "unknown failure")


class _InputChecks:
    """The warnings about the input, made and handed to ``warn`` by another thread while the
    first instance is generated (the generator keeps one core busy; the line survey reads the
    whole file again, and beside the reader, which uses every core, it would only slow it down).
    Ctrl-C does not wait for them: the thread only reads, and ends with the process."""

    def __init__(self, batch: Batch, warn: Callable[[str], None]) -> None:
        self._name = batch.source.shown
        self._failure: BaseException | None = None
        self._thread = threading.Thread(target=self._run, args=(batch, warn), name="quendix-input-checks",
                                        daemon=True)
        self._thread.start()

    def _run(self, batch: Batch, warn: Callable[[str], None]) -> None:
        try:
            for line in input_warnings(batch):
                warn(line)
        except BaseException as exc:  # noqa: BLE001 - raised on the main thread by wait
            self._failure = exc

    def wait(self) -> None:
        """Returns when the warnings are out; raises what stopped them, once."""
        self._thread.join()
        failure, self._failure = self._failure, None
        if failure is not None:
            raise GenerationError(f"cannot read {self._name}: {describe(failure)}") from failure

    def __enter__(self) -> _InputChecks:
        return self

    def __exit__(self, kind: type[BaseException] | None, *_: object) -> None:
        if kind is not None and issubclass(kind, Exception):
            with contextlib.suppress(Exception):  # the run's own error is the one to report
                self.wait()


def input_warnings(batch: Batch) -> list[str]:
    """One line per kind of problem in the input, and per rule of the generator that changes the
    user's data with these settings, each located in the input as the user named it.

    Parameters
    ----------
    batch
        The run.

    Returns
    -------
    list of str

    Raises
    ------
    OSError
        When the input cannot be read again.

    Examples
    --------
    See the module's.
    """
    found: list[Finding] = (problems(check_min(batch.source.path, batch.instance))
                            + generation_findings(batch.net, batch.settings, batch.extremes))
    return [finding.located(batch.source.shown) for finding in found]
