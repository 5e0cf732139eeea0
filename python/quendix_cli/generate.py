"""`quendix generate`: one multi-commodity instance per seed from a .min file.

This module parses the options, reads the input and prints; the run itself (seeds, room, the
instances one after the other or several at a time) is :mod:`quendix_tools.generation.batch`,
whose refusals are worded here with the options' names.
"""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import sys
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, Final

import quendix
from quendix_tools.settings import GENERATOR_DEFAULTS, Method, Settings, SettingsError

from .errors import CliError, hint_for
from .files import MULTI_COMMODITY, load, opened_input, read_ahead
from .options import add_jobs, add_output, add_seed
from .progress import ProgressBar
from .texts import GENERATE_EPILOG, format_counts

if TYPE_CHECKING:
    from quendix_tools.generation import InstanceReport

# The generation package brings numpy and the input checks: imported by the first function that
# needs it, which runs while the input is read (read_ahead).
DEFAULT_SEED: Final = GENERATOR_DEFAULTS["seed"]
# The option that sets each field of the settings, for messages.
OPTIONS: Final = {"num_commodities": "-k", "method": "--method", "cap_band": "--cap-band",
                  "cost_band": "--cost-band", "concentration": "--concentration", "zero_fraction": "--zero-fraction",
                  "seed": "--seed", "seeds": "--seeds"}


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
                        "to all commodities is reopened for one, so K = 1 closes nothing (0 <= F < 1; 0: no "
                        "zeroing; above 0.5 the pattern still closes every 2nd arc at the most)")
    seeds = parser.add_mutually_exclusive_group()
    add_seed(seeds, DEFAULT_SEED)
    seeds.add_argument("--seeds", metavar="LIST",
                       help="several seeds such as 1-100 or 1,5,9-12; one file per seed, named OUTPUT's stem "
                       "+ _s<seed> + OUTPUT's suffix, the seed zero-padded to the widest of the list")
    add_jobs(parser, default=1, help="generate N seeds at once, in threads (default 1; at most the CPUs, and as "
             "many as fit in the memory together: fewer with a warning); lines come in seed order and the files "
             "are the same bytes whatever N is; Ctrl-C starts no new instance and lets those being written finish")
    parser.add_argument("--force", action="store_true",
                        help="with --seeds and settings that use no randomness, write one file instead of "
                        "refusing")
    parser.add_argument("--check", action="store_true",
                        help="test every commodity of every instance for a feasible flow on its own capacities "
                        "(a max flow), and all commodities together (the congestion, HiGHS: at most 1 "
                        "when they can share the joint capacities); exit status 1 when either test fails")
    parser.add_argument("--reopen-infeasible", action="store_true",
                        help="for a commodity that zeroing left without a feasible flow, reopen the closed arcs "
                        "that a min-cost flow (closed arcs cost 1 per unit, open ones 0) sends it over, at the "
                        "capacity drawn before zeroing; off by default, so an instance is exactly what its seed "
                        "gives")
    parser.add_argument("--congestion", type=float, metavar="L",
                        help="then scale every file's joint capacities (up) so that its congestion is L, "
                        "0 < L <= 1, as quendix tighten does (HiGHS); the factor is recorded in a comment line")
    add_output(parser)
    parser.set_defaults(run=run)


# -- options to settings ------------------------------------------------------------------------------------------

def settings_from(args: argparse.Namespace) -> Settings:
    """The generator's settings from the parsed options, checked (:meth:`Settings.check`)."""
    method = Method.from_label(args.method)
    if args.concentration is not None and method is not Method.BETA_BINOMIAL:
        raise CliError("--concentration applies only to --method beta-binomial")
    if args.cap_band is not None and not args.randomize_capacities:
        raise CliError("--cap-band needs --randomize-capacities")
    if args.cost_band is not None and not args.randomize_costs:
        raise CliError("--cost-band needs --randomize-costs")
    defaults = Settings(args.commodities, method)
    settings = Settings(
        num_commodities=args.commodities,
        method=method,
        randomize_caps=args.randomize_capacities,
        cap_band=tuple(args.cap_band) if args.cap_band else defaults.cap_band,
        randomize_costs=args.randomize_costs,
        cost_band=tuple(args.cost_band) if args.cost_band else defaults.cost_band,
        concentration=args.concentration if args.concentration is not None else defaults.concentration,
        zero_fraction=args.zero_fraction,
    )
    with worded():
        settings.check()
    return settings


@contextlib.contextmanager
def worded() -> Iterator[None]:
    """The run's refusals as the command line says them: with the options' names."""
    from quendix_tools.generation.errors import GenerationError, SameInstanceForEverySeed, SeedListRefused

    try:
        yield
    except SettingsError as exc:
        raise CliError(f"{OPTIONS.get(exc.field, exc.field)}: {exc.message}") from None
    except SeedListRefused as exc:
        raise CliError(f"{OPTIONS[exc.field]}: {exc}") from None
    except SameInstanceForEverySeed as exc:
        raise CliError(f"--seeds: {exc}", "use --seed, or --force to write that one instance once under OUTPUT") \
            from None
    except GenerationError as exc:
        raise CliError(str(exc), exc.hint or hint_for(str(exc))) from None


def summary_line(report: InstanceReport, shape: str) -> str:
    return (f"{report.path}: {shape}, seed {report.seed}, heterogeneity {report.heterogeneity:.4f}, "
            f"closed arcs per commodity {format_counts(report.closed_arcs)}"
            f"{report.summary()}, "
            f"{report.seconds:.3f} s")


def warning(line: str) -> str:
    return f"quendix: warning: {line}"


# The tables of the one instance a run makes, kept until the process ends: freeing them (about a
# third of a second for 8M arcs and K = 10) would come between the file and the summary line, and
# the program ends the process right after that line (``__main__.program``).
_KEPT: list[Any] = []


def kept_to_the_end(instance: quendix.NetworkInstance, settings: Settings, seed: int,
                    path: str | os.PathLike[str]) -> InstanceReport:
    """:func:`~quendix_tools.generation.write_instance` that keeps the generated tables."""
    from quendix_tools.generation.instance import generated_and_written

    report, data = generated_and_written(instance, settings, seed, path)
    _KEPT[:] = [data]
    return report


# -- the command ----------------------------------------------------------------------------------------------------

def run(args: argparse.Namespace) -> int:
    # The read starts first, the options are checked and the run's modules imported meanwhile;
    # their refusals still come before anything about the input.
    ahead = read_ahead(args.input)
    _KEPT.clear()  # a run in the same process (tests) holds at most one instance's tables
    settings = settings_from(args)
    if args.congestion is not None and not (math.isfinite(args.congestion) and 0 < args.congestion <= 1):
        raise CliError(f"--congestion must lie in (0, 1], not {args.congestion}")
    from quendix_tools.generation import batch, write_instance, writer

    with worded():
        plan = batch.seed_plan(args.seed, args.seeds, settings, args.force)
        batch.check_output(args.output)
    with opened_input(args.input) as source:
        if source.kind == MULTI_COMMODITY:
            raise CliError(f"{source.name} is a multi-commodity file; generate needs a single-commodity .min file")
        instance = load(source, ahead=ahead)
        assert isinstance(instance, quendix.NetworkInstance)
        with worded():
            prepared = batch.prepare(instance, settings, plan, args.output, args.jobs,
                                     batch.Source(source.path, source.name))
        for note in prepared.notes:
            print(warning(f"{OPTIONS.get(note.field, note.field)}: {note.message}"), file=sys.stderr)
        if prepared.jobs.reason is not None:
            print(warning(f"--jobs {args.jobs} lowered to {prepared.jobs.jobs}: {prepared.jobs.reason}"),
                  file=sys.stderr)
        if plan.collapsed:
            print(f"quendix: note: every seed gives the same instance with these settings; writing it once to "
                  f"{args.output}", file=sys.stderr)
        infeasible = 0
        with ProgressBar(plan.count, "instance") as progress, worded():
            write = writer(args.check, args.reopen_infeasible, args.congestion)
            if plan.count == 1 and write is write_instance:
                write = kept_to_the_end
            reports = batch.run(prepared, write, lambda line: progress.print(warning(line), sys.stderr))
            for report in reports:
                progress.print(summary_line(report, prepared.shape), sys.stdout)
                infeasible += bool(report.infeasible) or getattr(report, "jointly_infeasible", False)
                progress.advance()
    return 1 if infeasible else 0
