"""`quendix generate`: one multi-commodity instance per seed from a .min file."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from collections.abc import Sequence
from dataclasses import dataclass
from itertools import chain
from pathlib import Path
from typing import Any, Final

import quendix
from quendix_tools import seeds
from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, file_kind, load_min
from .stats import closed_arcs_per_commodity, format_counts

METHODS: Final = {"spread": 0, "uniform": 1, "beta-binomial": 2}
METHOD_NAMES: Final = {number: name for name, number in METHODS.items()}
DEFAULT_SEED: Final = 42
UINT64_LIMIT: Final = seeds.SEED_LIMIT


@dataclass(frozen=True)
class Settings:
    """Everything but the seed, checked so that the extension accepts it."""

    num_commodities: int
    method: int
    randomize_caps: bool = False
    cap_band: tuple[float, float] = (0.8, 1.0)
    randomize_costs: bool = False
    cost_band: tuple[float, float] = (0.8, 1.2)
    concentration: float = 3.0
    zero_fraction: float | None = None

    def generate(self, instance: quendix.NetworkInstance, seed: int) -> quendix.MultiCommodityData:
        return quendix.generate_multi_commodity_data(
            instance,
            self.num_commodities,
            self.method,
            randomize_caps=self.randomize_caps,
            cap_a=self.cap_band[0],
            cap_b=self.cap_band[1],
            randomize_costs=self.randomize_costs,
            cost_a=self.cost_band[0],
            cost_b=self.cost_band[1],
            concentration_param=self.concentration,
            cap_zero=self.zero_fraction is not None,
            cap_zero_param=self.zero_fraction or 0.0,
            seed=seed,
        )


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "generate",
        help="write multi-commodity instances generated from a .min file",
        description="Split every node's supply into K commodities, give every arc a capacity and a "
        "cost per commodity, and write the result as a multi-commodity file.",
    )
    parser.add_argument("input", metavar="INPUT.min", help="single-commodity DIMACS .min file")
    parser.add_argument("-k", "--commodities", type=int, required=True, metavar="K",
                        help="number of commodities (at least 1)")
    parser.add_argument("--method", choices=list(METHODS), required=True,
                        help="how each node's supply is split over the commodities")
    parser.add_argument("--concentration", type=float, metavar="C",
                        help="concentration of the beta-binomial split (default 3.0; smaller is more uneven)")
    parser.add_argument("--randomize-capacities", action="store_true",
                        help="draw every commodity's capacity within a band around the arc's capacity")
    parser.add_argument("--cap-band", type=float, nargs=2, metavar=("A", "B"),
                        help="capacity multipliers, with --randomize-capacities (default 0.8 1.0)")
    parser.add_argument("--randomize-costs", action="store_true",
                        help="draw every commodity's cost within a band around the arc's cost")
    parser.add_argument("--cost-band", type=float, nargs=2, metavar=("A", "B"),
                        help="cost multipliers, with --randomize-costs (default 0.8 1.2)")
    parser.add_argument("--zero-fraction", type=float, metavar="F",
                        help="close this fraction of the arcs (0 < F < 1) to each commodity")
    seeds = parser.add_mutually_exclusive_group()
    seeds.add_argument("--seed", type=int, metavar="S", help=f"seed (default {DEFAULT_SEED})")
    seeds.add_argument("--seeds", metavar="LIST",
                       help="several seeds such as 1-100 or 1,5,9-12; one file per seed, "
                       "named OUTPUT's stem + _s<seed> + OUTPUT's suffix")
    parser.add_argument("-o", "--output", required=True, metavar="OUTPUT", help="file to write")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> None:
    settings = settings_from(args)
    several = args.seeds is not None
    seed_ranges = parse_seeds(args.seeds) if several else [checked_seed(args.seed)]
    count = seeds.seed_count(seed_ranges)
    output = Path(args.output)
    check_folder(output)
    if file_kind(args.input) == MULTI_COMMODITY:
        raise CliError(f"{args.input} is a multi-commodity file; generate needs a single-commodity .min file")
    instance = load_min(args.input)
    if settings.zero_fraction is not None and not instance.capacities:
        raise CliError(f"--zero-fraction needs arcs to close, and {args.input} has none")

    shape = f"{len(instance.nodes)} nodes, {len(instance.capacities)} arcs, K={settings.num_commodities}"
    supplies = instance.supplies
    with tqdm(total=count, unit="instance", file=sys.stderr,
              disable=count < 2 or not sys.stderr.isatty()) as progress:
        for seed in chain.from_iterable(seed_ranges):
            path = seed_path(output, seed) if several else output
            check_not_input(path, args.input)
            started = time.perf_counter()
            with reported_as(f"generation with seed {seed} failed"):
                data = settings.generate(instance, seed)
            with reported_as(f"cannot write {path}"):
                quendix.save_multi_commodity_instance(os.fspath(path), instance, data)
            with reported_as("heterogeneity failed"):
                heterogeneity = quendix.compute_commodity_demand_heterogeneity(data.supply_partition, supplies)
            closed = closed_arcs_per_commodity(data.capacities_by_arc.values(), settings.num_commodities)
            seconds = time.perf_counter() - started
            tqdm.write(f"{path}: {shape}, seed {seed}, heterogeneity {heterogeneity:.4f}, "
                       f"closed arcs per commodity {format_counts(closed)}, {seconds:.3f} s", file=sys.stdout)
            progress.update()


def settings_from(args: argparse.Namespace) -> Settings:
    if args.commodities < 1:
        raise CliError(f"-k must be at least 1, not {args.commodities}")
    if args.commodities >= UINT64_LIMIT:
        raise CliError(f"-k {args.commodities} is too large")
    method = METHODS[args.method]
    if args.concentration is not None:
        if args.method != "beta-binomial":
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


def checked_seed(seed: int | None) -> range:
    value = DEFAULT_SEED if seed is None else seed
    if not 0 <= value < UINT64_LIMIT:
        raise CliError(f"seed {value} is outside 0 to {UINT64_LIMIT - 1}")
    return range(value, value + 1)


def parse_seeds(text: str) -> list[range]:
    """Comma-separated seeds and inclusive ranges (`1-100`), each seed listed once."""
    try:
        return seeds.parse_seeds(text)
    except seeds.SeedListError as exc:
        raise CliError(f"--seeds: {exc}") from None


def seed_path(output: Path, seed: int) -> Path:
    return output.with_name(f"{output.stem}_s{seed}{output.suffix}")


def check_folder(output: Path) -> None:
    folder = output.parent
    if not folder.is_dir():
        raise CliError(f"cannot write {output}: the folder {folder} does not exist")


def check_not_input(output: Path, input_path: str) -> None:
    if output.is_dir():
        raise CliError(f"cannot write {output}: it is a directory")
    if output.exists() and os.path.samefile(output, input_path):
        raise CliError(f"{output} is the input file; choose another output")
