"""`quendix generate`: one multi-commodity instance per seed from a .min file.

The work of one instance (generate, write safely, summarise) is
:func:`quendix_tools.generation.write_instance`; this module checks the arguments, reads and
checks the input once, and runs the seeds, several at a time with ``--jobs``.
"""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import shutil
import sys
import threading
from collections import deque
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from itertools import chain
from pathlib import Path
from typing import Any, Final, TextIO

import numpy as np
import quendix
from quendix_tools import seeds as seed_lists
from quendix_tools.arrays import NetworkArrays, network_arrays
from quendix_tools.atomic import OutputError, check_target, clean_up_on_termination
from quendix_tools.generation import InstanceReport, Writer, write_instance, writer
from quendix_tools.settings import GENERATOR_DEFAULTS, Method, Settings
from quendix_tools.survey import Finding, check_min, generation_findings, problems

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, Input, load, opened_input
from .texts import GENERATE_EPILOG, format_counts, format_bytes

DEFAULT_SEED: Final = GENERATOR_DEFAULTS["seed"]
SEED_LIMIT: Final = seed_lists.SEED_LIMIT
# Bytes per (node or arc, commodity) value the generated record keeps, and the fewest bytes a
# value takes in the written file ("0 ").
_RECORD_BYTES_PER_VALUE: Final = 8
_FILE_BYTES_PER_VALUE: Final = 2


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "generate",
        help="write multi-commodity instances generated from a .min file",
        description="Split every node's supply into K commodities, give every arc a capacity and a "
        "cost per commodity, and write the result as a multi-commodity file.",
        epilog=GENERATE_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("input", metavar="INPUT.min", help="single-commodity DIMACS .min file (a pipe such "
                        "as /dev/stdin is read once into a temporary file)")
    parser.add_argument("-k", "--commodities", type=int, required=True, metavar="K",
                        help="number of commodities (at least 1)")
    parser.add_argument("--method", choices=[m.label for m in Method], required=True,
                        help="how each node's supply is split over the commodities (see below)")
    parser.add_argument("--concentration", type=float, metavar="C",
                        help=f"concentration of the beta-binomial split (default "
                        f"{GENERATOR_DEFAULTS['concentration_param']}; smaller is more uneven)")
    parser.add_argument("--randomize-capacities", action="store_true",
                        help="draw each commodity's capacity uniformly between A*up and B*up, rounded up, "
                        "at least 1")
    parser.add_argument("--cap-band", type=float, nargs=2, metavar=("A", "B"),
                        help=f"capacity multipliers, with --randomize-capacities (default "
                        f"{GENERATOR_DEFAULTS['cap_a']} {GENERATOR_DEFAULTS['cap_b']})")
    parser.add_argument("--randomize-costs", action="store_true",
                        help="draw each commodity's cost uniformly between A*cost and B*cost, rounded up; "
                        "a non-zero cost becomes at least 1 (a negative cost becomes 1), a zero cost stays 0")
    parser.add_argument("--cost-band", type=float, nargs=2, metavar=("A", "B"),
                        help=f"cost multipliers, with --randomize-costs (default "
                        f"{GENERATOR_DEFAULTS['cost_a']} {GENERATOR_DEFAULTS['cost_b']})")
    parser.add_argument("--zero-fraction", type=float, metavar="F",
                        help="close a fixed pattern of arcs to each commodity (its capacity there is 0): "
                        "every s-th arc, s = ceil(M / floor(M*F)) (about 1/F rounded up, so at most half "
                        "the arcs), commodity k starting at arc k; the same for every seed; an arc closed "
                        "to all commodities is reopened for one, so K = 1 closes nothing (0 < F < 1)")
    seeds = parser.add_mutually_exclusive_group()
    seeds.add_argument("--seed", type=int, metavar="S", help=f"seed (default {DEFAULT_SEED})")
    seeds.add_argument("--seeds", metavar="LIST",
                       help="several seeds such as 1-100 or 1,5,9-12; one file per seed, named OUTPUT's stem "
                       "+ _s<seed> + OUTPUT's suffix, the seed zero-padded to the widest of the list")
    parser.add_argument("-j", "--jobs", type=int, default=1, metavar="N",
                        help="generate N seeds at once, in threads (default 1); lines come in seed order and "
                        "the files are the same bytes whatever N is; Ctrl-C starts no new instance and lets "
                        "those being written finish")
    parser.add_argument("--force", action="store_true",
                        help="with --seeds and settings that use no randomness, write one file instead of "
                        "refusing")
    parser.add_argument("--check", action="store_true",
                        help="test every commodity of every instance for a feasible flow on its own capacities "
                        "(OR-Tools max flow); exit status 1 when one cannot route its supply")
    parser.add_argument("--reopen-infeasible", action="store_true",
                        help="for a commodity that zeroing left without a feasible flow, reopen the closed arcs "
                        "that a min-cost flow (closed arcs cost 1 per unit, open ones 0) sends it over, at the "
                        "capacity drawn before zeroing; off by default, so an instance is exactly what its seed "
                        "gives")
    parser.add_argument("-o", "--output", required=True, metavar="OUTPUT", help="file to write")
    parser.set_defaults(run=run)


# -- pure parts: settings, seeds, names, room -----------------------------------------------------------------------

def settings_from(args: argparse.Namespace) -> Settings:
    """The generator's settings from the parsed options, checked so that the module accepts them."""
    if args.commodities < 1:
        raise CliError(f"-k must be at least 1, not {args.commodities}")
    if args.commodities >= SEED_LIMIT:
        raise CliError(f"-k {args.commodities} is too large")
    method = Method.from_label(args.method)
    if args.concentration is not None:
        if method is not Method.BETA_BINOMIAL:
            raise CliError("--concentration applies only to --method beta-binomial")
        if not (math.isfinite(args.concentration) and args.concentration > 0):
            raise CliError(f"--concentration must be a positive number, not {args.concentration}")
    if args.cap_band is not None and not args.randomize_capacities:
        raise CliError("--cap-band needs --randomize-capacities")
    if args.cost_band is not None and not args.randomize_costs:
        raise CliError("--cost-band needs --randomize-costs")
    if args.zero_fraction is not None and not 0 < args.zero_fraction < 1:
        raise CliError(f"--zero-fraction must lie strictly between 0 and 1, not {args.zero_fraction}")
    defaults = Settings(args.commodities, method)
    return Settings(
        num_commodities=args.commodities,
        method=method,
        randomize_caps=args.randomize_capacities,
        cap_band=checked_band("--cap-band", args.cap_band or defaults.cap_band),
        randomize_costs=args.randomize_costs,
        cost_band=checked_band("--cost-band", args.cost_band or defaults.cost_band),
        concentration=args.concentration if args.concentration is not None else defaults.concentration,
        zero_fraction=args.zero_fraction,
    )


def checked_band(option: str, band: Sequence[float]) -> tuple[float, float]:
    low, high = band
    if not (math.isfinite(low) and math.isfinite(high) and low >= 0):
        raise CliError(f"{option} takes two finite, non-negative multipliers, not {low} {high}")
    if low > high:
        raise CliError(f"{option}: A ({low}) must not exceed B ({high})")
    return low, high


@dataclass(frozen=True)
class SeedPlan:
    """The seeds to run and how their files are named."""

    ranges: list[range]
    one_file_per_seed: bool

    @property
    def count(self) -> int:
        return seed_lists.seed_count(self.ranges)

    @property
    def width(self) -> int:
        """Digits of the widest seed: names are zero-padded to it so that they sort in seed order."""
        return len(str(max(r.stop - 1 for r in self.ranges)))

    def outputs(self, output: Path) -> Iterator[tuple[int, Path]]:
        for seed in chain.from_iterable(self.ranges):
            yield seed, (seed_path(output, seed, self.width) if self.one_file_per_seed else output)


def seed_plan(seed: int | None, seeds: str | None, settings: Settings, force: bool) -> SeedPlan:
    """One seed (``--seed``, default the module's) or a list (``--seeds``). A list with settings
    that use no randomness would write the same instance under every seed name: refused, or
    with ``force`` written once under OUTPUT."""
    if seeds is None:
        return SeedPlan([checked_seed(seed)], one_file_per_seed=False)
    ranges = parse_seeds(seeds)
    if not settings.uses_seed:
        if not force:
            raise CliError("--seeds: these settings use no randomness (uniform split, capacities and costs not "
                           "randomized), so every seed gives the same instance",
                           "use --seed, or --force to write that one instance once under OUTPUT")
        return SeedPlan([range(ranges[0].start, ranges[0].start + 1)], one_file_per_seed=False)
    return SeedPlan(ranges, one_file_per_seed=True)


def checked_seed(seed: int | None) -> range:
    value = DEFAULT_SEED if seed is None else seed
    if not 0 <= value < SEED_LIMIT:
        raise CliError(f"seed {value} is outside 0 to {SEED_LIMIT - 1}")
    return range(value, value + 1)


def parse_seeds(text: str) -> list[range]:
    """Comma-separated seeds and inclusive ranges (`1-100`), each seed listed once."""
    try:
        return seed_lists.parse_seeds(text)
    except seed_lists.SeedListError as exc:
        raise CliError(f"--seeds: {exc}") from None


def seed_path(output: Path, seed: int, width: int = 1) -> Path:
    return output.with_name(f"{output.stem}_s{seed:0{width}d}{output.suffix}")


@dataclass(frozen=True)
class Room:
    """What one generated instance needs: memory for its per-commodity tables, and at least this
    many bytes of file."""

    memory: int
    file: int


def room_needed(net: NetworkArrays, settings: Settings) -> Room:
    """A lower bound of what one instance takes: the split's rows (nodes with a supply; all of
    them for the uniform split) and each group of arc values that varies per commodity, K values
    each."""
    k = settings.num_commodities
    rows = int(net.supply_nodes.size if settings.method is Method.UNIFORM else np.count_nonzero(net.supplies))
    varying = int(settings.randomize_caps or settings.zero_fraction is not None) + int(settings.randomize_costs)
    values = k * (rows + varying * int(net.tail.size))
    return Room(memory=values * _RECORD_BYTES_PER_VALUE, file=values * _FILE_BYTES_PER_VALUE)


def check_room(room: Room, at_once: int, folder: Path, available_memory: int | None) -> None:
    """Refuses at once what cannot fit, rather than failing after minutes of work."""
    memory = room.memory * at_once
    if available_memory is not None and memory > available_memory:
        raise CliError(f"the instance{'s' if at_once > 1 else ''} would need at least {format_bytes(memory)} of "
                       f"memory, and {format_bytes(available_memory)} is available",
                       "use fewer commodities" + (" or fewer --jobs" if at_once > 1 else ""))
    free = shutil.disk_usage(folder).free
    if room.file > free:
        raise CliError(f"each file would take at least {format_bytes(room.file)}, and {folder} has "
                       f"{format_bytes(free)} free", "use fewer commodities, or write elsewhere")


def available_memory() -> int | None:
    """The memory the system could give a new allocation now (MemAvailable), if known."""
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return None


def summary_line(report: InstanceReport, shape: str) -> str:
    return (f"{report.path}: {shape}, seed {report.seed}, heterogeneity {report.heterogeneity:.4f}, "
            f"closed arcs per commodity {format_counts(report.closed_arcs)}"
            f"{report.summary()}, "
            f"{report.seconds:.3f} s")


# -- the command ----------------------------------------------------------------------------------------------------

def run(args: argparse.Namespace) -> int:
    settings = settings_from(args)
    plan = seed_plan(args.seed, args.seeds, settings, args.force)
    if args.jobs < 1:
        raise CliError(f"--jobs must be at least 1, not {args.jobs}")
    output = Path(args.output)
    check_output(output)
    with opened_input(args.input) as source:
        if source.kind == MULTI_COMMODITY:
            raise CliError(f"{source.name} is a multi-commodity file; generate needs a single-commodity .min file")
        instance = load(source)
        assert isinstance(instance, quendix.NetworkInstance)
        net = network_arrays(instance)
        if settings.zero_fraction is not None and net.tail.size == 0:
            raise CliError(f"--zero-fraction needs arcs to close, and {source.name} has none")
        at_once = min(args.jobs, plan.count)
        room = room_needed(net, settings)
        check_room(room, at_once, output.parent, available_memory())
        if not plan.one_file_per_seed and args.seeds is not None:
            print(f"quendix: note: every seed gives the same instance with these settings; writing it once to "
                  f"{output}", file=sys.stderr)
        shape = f"{net.nodes.size} nodes, {net.tail.size} arcs, K={settings.num_commodities}"
        tasks = checked_outputs(plan.outputs(output), source)
        with Progress(plan.count) as progress, InputWarnings(source, instance, net, settings, progress) as warnings:
            infeasible = 0

            def done(report: InstanceReport) -> None:
                nonlocal infeasible
                warnings.wait()
                progress.print(summary_line(report, shape), sys.stdout)
                infeasible += bool(report.infeasible)
                progress.advance()

            write = writer(args.check, args.reopen_infeasible)
            generate_each(instance, settings, tasks, at_once, done, room, write)
    return 1 if infeasible else 0


class Progress:
    """A bar on stderr while several instances are made on a terminal, and lines printed without
    breaking it. tqdm is imported only when there is a bar to draw: its import alone takes 20-30 ms."""

    def __init__(self, total: int) -> None:
        self._bar: Any = None
        if total >= 2 and sys.stderr.isatty():
            from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

            self._bar = tqdm(total=total, unit="instance", file=sys.stderr)

    def print(self, line: str, file: TextIO) -> None:
        if self._bar is None:
            print(line, file=file)
        else:
            self._bar.write(line, file=file)

    def advance(self) -> None:
        if self._bar is not None:
            self._bar.update()

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, *_: object) -> None:
        if self._bar is not None:
            self._bar.close()


class InputWarnings:
    """The warnings about the input, made and printed by another thread while the first instance
    is generated (the generator keeps one core busy; the line survey reads the whole file again,
    and beside the reader, which uses every core, it would only slow it down). They are out
    before the first summary line and before the error that ends the run; Ctrl-C does not wait
    for them: the thread only reads, and ends with the process."""

    def __init__(self, source: Input, instance: quendix.NetworkInstance, net: NetworkArrays, settings: Settings,
                 progress: Progress) -> None:
        self._source = source
        self._progress = progress
        self._failure: BaseException | None = None
        self._thread = threading.Thread(target=self._run, args=(instance, net, settings),
                                        name="quendix-input-checks", daemon=True)
        self._thread.start()

    def _run(self, instance: quendix.NetworkInstance, net: NetworkArrays, settings: Settings) -> None:
        try:
            for line in input_warnings(self._source, instance, net, settings):
                self._progress.print(f"quendix: warning: {line}", sys.stderr)
        except BaseException as exc:  # noqa: BLE001 - raised on the main thread by wait
            self._failure = exc

    def wait(self) -> None:
        """Returns when the warnings are out; raises what stopped them, once."""
        self._thread.join()
        failure, self._failure = self._failure, None
        if failure is not None:
            with reported_as(f"cannot read {self._source.name}"):
                raise failure

    def __enter__(self) -> InputWarnings:
        return self

    def __exit__(self, kind: type[BaseException] | None, *_: object) -> None:
        if kind is not None and issubclass(kind, Exception):
            with contextlib.suppress(Exception):  # the run's own error is the one to report
                self.wait()


def input_warnings(source: Input, instance: quendix.NetworkInstance, net: NetworkArrays,
                   settings: Settings) -> list[str]:
    """One line per kind of problem in the input, and per rule of the generator that changes the
    user's data with these settings."""
    found: list[Finding] = problems(check_min(source.path, instance)) + generation_findings(net, settings)
    return [finding.located(source.name) for finding in found]


def generate_each(instance: quendix.NetworkInstance, settings: Settings, tasks: Iterable[tuple[int, Path]],
                  jobs: int, done: Callable[[InstanceReport], None], room: Room | None = None,
                  write: Writer = write_instance) -> None:
    """Writes the instance of every (seed, path), ``jobs`` at a time, and hands each report to
    ``done`` in the order of ``tasks``. On a failure or Ctrl-C no new instance starts; those
    being written are finished (each file is complete or absent), then the error goes on."""
    if jobs == 1:
        for seed, path in tasks:
            done(one_instance(instance, settings, seed, path, room, write))
        return
    clean_up_on_termination()  # the workers cannot install the SIGTERM handler themselves
    with ThreadPoolExecutor(jobs, thread_name_prefix="quendix-generate") as pool:
        pending: deque[Future[InstanceReport]] = deque()
        try:
            for seed, path in tasks:
                pending.append(pool.submit(one_instance, instance, settings, seed, path, room, write))
                # A bounded window: reports wait in order without piling up.
                while len(pending) >= 2 * jobs or (pending and pending[0].done()):
                    done(pending.popleft().result())
            while pending:
                done(pending.popleft().result())
        except BaseException:
            for future in pending:
                future.cancel()
            raise


def one_instance(instance: quendix.NetworkInstance, settings: Settings, seed: int, path: Path,
                 room: Room | None = None, write: Writer = write_instance) -> InstanceReport:
    with reported_as(f"cannot make {path} (seed {seed})"):
        try:
            return write(instance, settings, seed, path)
        except MemoryError as exc:
            if room is None:
                raise
            raise CliError(f"cannot make {path} (seed {seed}): not enough memory; its per-commodity tables alone "
                           f"need {format_bytes(room.memory)}", "use fewer commodities") from exc


def check_output(output: Path) -> None:
    """Refuses at once an output that could not be written after the work."""
    try:
        check_target(output)
    except OutputError as exc:
        raise CliError(str(exc)) from None


def checked_outputs(tasks: Iterable[tuple[int, Path]], source: Input) -> Iterator[tuple[int, Path]]:
    for seed, path in tasks:
        if not source.copied and path.exists() and os.path.samefile(path, source.path):
            raise CliError(f"{path} is the input file; choose another output")
        yield seed, path

