"""`quendix plot`: a picture of a multi-commodity instance, readable for any K.

Six panels: each commodity's supply total, its sources and sinks, its closed arcs; the
distribution of the node shares (by rank within the node, and all together), and the per-node
heterogeneity. Per-commodity panels show bars in commodity order while a bar is still wider than
a few pixels, and beyond that a line over the commodities with the mean marked, so that nothing
depends on telling a hundred colours apart.
"""

from __future__ import annotations

import argparse
import os
from pathlib import Path
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import quendix
from quendix_tools import _native
from quendix_tools.arrays import commodity_arrays
from quendix_tools.atomic import OutputError, check_target, output_path
from quendix_tools.stats import closed_arcs_per_commodity, commodity_totals, node_heterogeneity, node_shares

from .errors import CliError, reported_as
from .files import MIN, load_multi_commodity, opened_input
from .options import add_output

if TYPE_CHECKING:
    from matplotlib.axes import Axes  # type: ignore[import-not-found, unused-ignore]
    from matplotlib.figure import Figure  # type: ignore[import-not-found, unused-ignore]

# Per-commodity panels draw one bar per commodity up to this K, a line beyond.
_MOST_BARS: Final = 40
# The share-by-rank panel draws quantile bands; ranks beyond this many are binned.
_MOST_RANKS: Final = 200
_FORMATS: Final = {".png": "png", ".svg": "svg", ".pdf": "pdf", ".jpg": "jpg", ".jpeg": "jpg", ".eps": "eps",
                   ".ps": "ps", ".tif": "tif", ".tiff": "tif", ".webp": "webp"}
_DEFAULT_FORMAT: Final = "png"
# The histogram of all shares counts on a log scale from this many (node, commodity) pairs on.
_LOG_COUNTS_FROM: Final = 1000
_COLOURS: Final = {"supply": "tab:blue", "demand": "tab:orange", "closed": "tab:red", "even": "grey"}


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "plot",
        help="draw a multi-commodity instance: commodity totals, node shares, closed arcs (needs quendix[plot])",
        description="Draw, for a multi-commodity file: every commodity's supply total, its number of sources "
        "and sinks and its closed arcs; how the nodes share their amounts among the commodities (the k-th "
        "largest share of each node, and all shares together); and the per-node heterogeneity. Needs "
        "matplotlib (pip install 'quendix[plot]').",
    )
    parser.add_argument("file", metavar="FILE", help="multi-commodity file")
    add_output(parser, metavar="PICTURE", help="picture to write, under exactly this name; the suffix picks the "
               "format (.png, .svg, .pdf, ...; PNG when there is none)")
    parser.set_defaults(run=run)


def picture_format(output: str) -> str:
    return _FORMATS.get(Path(output).suffix.lower(), _DEFAULT_FORMAT)


def check_picture(output: str) -> None:
    try:
        check_target(Path(output))
    except OutputError as exc:
        raise CliError(str(exc)) from None


def run(args: argparse.Namespace) -> None:
    check_picture(args.output)
    try:
        from matplotlib.figure import Figure  # type: ignore[import-not-found, unused-ignore]
    except ImportError:
        raise CliError("plot needs matplotlib, which is not installed: pip install 'quendix[plot]'") from None
    with opened_input(args.file) as source:
        if source.kind == MIN:
            raise CliError(f"{source.name} is a single-commodity .min file; plot needs a multi-commodity file")
        parsed = load_multi_commodity(source)
    figure = draw(Figure, parsed, os.path.basename(args.file))
    with reported_as(f"cannot write {args.output}"), output_path(args.output) as temporary:
        figure.savefig(temporary, dpi=100, format=picture_format(args.output))


def draw(figure_class: type[Figure], parsed: quendix.ParsedMulticommodityInstance, title: str) -> Figure:
    with reported_as(f"cannot draw {title}"):
        arrays = commodity_arrays(parsed)
        overall = _native.heterogeneity(parsed)
    k = arrays.num_commodities
    shares = node_shares(arrays)
    figure = figure_class(figsize=(15, 8.5), layout="constrained")
    figure.suptitle(f"{title}: K = {k}, {shares.shape[0]} nodes with supply or demand, {arrays.num_arcs} arcs, "
                    f"heterogeneity {overall:.3f}")
    grid = figure.subplots(2, 3)
    if k == 0:
        for axes in grid.ravel():
            _empty(axes, "no commodities")
        return figure
    totals = commodity_totals(arrays)
    _per_commodity(grid[0, 0], k, [("supply", totals.supply, _COLOURS["supply"])],
                   "supply per commodity", "units")
    _per_commodity(grid[0, 1], k, [("sources", totals.sources, _COLOURS["supply"]),
                                   ("sinks", totals.sinks, _COLOURS["demand"])],
                   "sources and sinks per commodity", "nodes")
    closed = closed_arcs_per_commodity(arrays)
    _per_commodity(grid[0, 2], k, [("closed", closed, _COLOURS["closed"])],
                   "closed arcs per commodity" + ("" if arrays.cap_zero else " (no zeroing)"), "arcs")
    if shares.shape[0] == 0:
        for axes in grid[1]:
            _empty(axes, "no node with supply or demand to split")
        return figure
    if k == 1:
        _empty(grid[1, 0], "one commodity: it holds\nevery node's whole amount (share 1)")
        grid[1, 0].set_title("node shares by rank")
    else:
        _shares_by_rank(grid[1, 0], shares)
    _share_histogram(grid[1, 1], shares)
    _heterogeneity_histogram(grid[1, 2], shares, overall)
    return figure


def _integer_ticks(axis: Any) -> None:
    from matplotlib.ticker import MaxNLocator  # type: ignore[import-not-found, unused-ignore]

    axis.set_major_locator(MaxNLocator(integer=True))


def _empty(axes: Axes, text: str) -> None:
    axes.text(0.5, 0.5, text, ha="center", va="center")
    axes.set_axis_off()


def _per_commodity(axes: Axes, k: int, series: list[tuple[str, np.ndarray, str]], title: str, unit: str) -> None:
    """Values per commodity: bars in commodity order (side by side for several series) up to
    _MOST_BARS commodities; beyond, where single bars would be noise, how the values are
    distributed over the commodities. Each series' mean is a dashed line."""
    values = [np.asarray(v, dtype=np.float64) for _, v, _ in series]
    low = min(float(v.min()) for v in values)
    high = max(float(v.max()) for v in values)
    if k > _MOST_BARS and low == high:
        axes.set_title(title)
        _empty(axes, f"{high:.0f} {unit} for each of the {k} commodities")
        return
    if k > _MOST_BARS:
        edges = np.histogram_bin_edges([low, high], bins=min(30, int(high - low) + 1))
        for (label, _, colour), heights in zip(series, values):
            axes.hist(heights, bins=edges.tolist(), histtype="stepfilled" if len(series) == 1 else "step", color=colour,
                      linewidth=1.5, label=label)
            axes.axvline(float(heights.mean()), color=colour, linestyle="--", linewidth=0.8)
        axes.set_xlabel(unit)
        axes.set_ylabel("commodities")
        _integer_ticks(axes.yaxis)
        axes.ticklabel_format(axis="x", useOffset=False)
        axes.set_title(f"{title} (histogram)")
    else:
        commodities = np.arange(1, k + 1)  # numbered 1..K, as everywhere a person reads them
        width = 0.8 / len(series)
        for number, ((label, _, colour), heights) in enumerate(zip(series, values)):
            axes.bar(commodities + (number - (len(series) - 1) / 2) * width, heights, width=width, color=colour,
                     label=label)
            axes.axhline(float(heights.mean()), color=colour, linestyle="--", linewidth=0.8, alpha=0.7)
        axes.set_xlabel("commodity")
        axes.set_ylabel(unit)
        _integer_ticks(axes.yaxis)
        axes.set_title(title)
        axes.set_xlim(0.4, k + 0.6)
        # Counts and totals are never negative: an all-zero panel keeps its axis at 0 (matplotlib
        # would centre it on 0, showing negative counts).
        axes.set_ylim(bottom=0, top=max(high * 1.05, 1.0))
        if k <= 24:
            axes.set_xticks(commodities)
        if high == 0:
            axes.text(0.5, 0.5, f"0 {unit} for every commodity", transform=axes.transAxes, ha="center", va="center")
    if len(series) > 1:
        axes.legend(loc="best", fontsize=8)
    axes.text(0.99, 0.01, "dashed: mean", transform=axes.transAxes, ha="right", va="bottom", fontsize=7,
              color="grey")


def _shares_by_rank(axes: Axes, shares: np.ndarray) -> None:
    """The k-th largest share of each node against k: median and 10-90 % band over the nodes.
    An even split is the flat line 1/K; one commodity taking everything is a step at rank 1."""
    k = shares.shape[1]
    ranked = -np.sort(-shares, axis=1)
    if k > _MOST_RANKS:
        edges = np.linspace(0, k, _MOST_RANKS + 1).astype(int)
        ranked = np.add.reduceat(ranked, edges[:-1], axis=1) / np.diff(edges)
        ranks = (edges[:-1] + edges[1:]) / 2 + 0.5
    else:
        ranks = np.arange(1, k + 1)
    low, median, high = np.percentile(ranked, [10, 50, 90], axis=0)
    axes.fill_between(ranks, low, high, color=_COLOURS["supply"], alpha=0.25, step="mid", label="10-90 % of nodes")
    axes.plot(ranks, median, color=_COLOURS["supply"], drawstyle="steps-mid", label="median node")
    axes.axhline(1.0 / k, color=_COLOURS["even"], linestyle="--", linewidth=1, label="even split 1/K")
    axes.set_xlabel("rank of the share within its node (1 = largest)")
    axes.set_xlim(0.5, k + 0.5)
    axes.set_ylabel("share of the node's amount")
    axes.set_title("node shares by rank")
    if k > 10:
        axes.set_xscale("log")
    else:
        _integer_ticks(axes.xaxis)
    axes.legend(loc="upper right", fontsize=8)


def _share_histogram(axes: Axes, shares: np.ndarray) -> None:
    k = shares.shape[1]
    axes.hist(shares.ravel(), bins=50, range=(0.0, 1.0), color=_COLOURS["supply"])
    axes.axvline(1.0 / k, color=_COLOURS["even"], linestyle="--", linewidth=1, label="even split 1/K")
    if shares.size > _LOG_COUNTS_FROM:
        axes.set_yscale("log")
    else:
        _integer_ticks(axes.yaxis)
    axes.set_xlabel("share of a node's amount held by one commodity")
    axes.set_ylabel("(node, commodity) pairs")
    axes.set_title("all node shares")
    axes.legend(loc="upper right", fontsize=8)


def _heterogeneity_histogram(axes: Axes, shares: np.ndarray, overall: float) -> None:
    per_node = node_heterogeneity(shares)
    axes.hist(per_node, bins=40, range=(0.0, 1.0), color=_COLOURS["supply"])
    axes.axvline(overall, color=_COLOURS["closed"], linewidth=1.5, label=f"mean {overall:.3f}")
    _integer_ticks(axes.yaxis)
    axes.set_xlabel("node heterogeneity (0 even split, 1 one commodity)")
    axes.set_ylabel("nodes")
    axes.set_title("per-node heterogeneity")
    axes.legend(loc="upper right", fontsize=8)
