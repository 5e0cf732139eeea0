"""`quendix plot`: a picture of how the commodities share each node's supply."""

from __future__ import annotations

import argparse
import os
from typing import TYPE_CHECKING, Any, Final

import quendix

from .errors import CliError, reported_as
from .files import MIN, file_kind, load_multi_commodity
from .stats import node_heterogeneity, node_shares

if TYPE_CHECKING:
    from matplotlib.figure import Figure  # type: ignore[import-not-found, unused-ignore]

# The per-node bar chart shows at most this many nodes (those with the largest amounts).
_NODES_SHOWN: Final = 60
# Commodity tick labels and the legend are left out beyond this many commodities.
_COMMODITIES_LABELLED: Final = 24


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "plot",
        help="draw how the commodities share each node's supply (needs quendix[plot])",
        description="Draw, for a multi-commodity file, each node's split over the commodities, the "
        "distribution of every commodity's share, and the per-node heterogeneity. Needs matplotlib "
        "(pip install 'quendix[plot]').",
    )
    parser.add_argument("file", metavar="FILE", help="multi-commodity file")
    parser.add_argument("-o", "--output", required=True, metavar="PICTURE",
                        help="picture to write; the suffix picks the format (.png, .svg, .pdf)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> None:
    if file_kind(args.file) == MIN:
        raise CliError(f"{args.file} is a single-commodity .min file; plot needs a multi-commodity file")
    try:
        from matplotlib.figure import Figure  # type: ignore[import-not-found, unused-ignore]
    except ImportError:
        raise CliError("plot needs matplotlib, which is not installed: pip install 'quendix[plot]'") from None
    parsed = load_multi_commodity(args.file)
    figure = draw(Figure, parsed, os.path.basename(args.file))
    with reported_as(f"cannot write {args.output}"):
        figure.savefig(args.output, dpi=100)


def draw(figure_class: type[Figure], parsed: quendix.ParsedMulticommodityInstance, title: str) -> Figure:
    k = parsed.num_commodities
    supplies = parsed.supplies
    # Active nodes: a non-zero amount to split, as in the heterogeneity measure.
    active = {node: node_shares(vector, supplies[node])
              for node, vector in parsed.commodity_supply_demand_data.items() if supplies.get(node)}
    with reported_as("cannot measure the heterogeneity"):
        overall = quendix.compute_commodity_demand_heterogeneity(parsed.commodity_supply_demand_data, supplies)

    figure = figure_class(figsize=(12, 8), layout="constrained")
    figure.suptitle(f"{title}: K = {k}, {len(active)} nodes with supply or demand, heterogeneity {overall:.3f}")
    grid = figure.add_gridspec(2, 2)
    by_node, by_commodity, spread = (figure.add_subplot(grid[0, :]), figure.add_subplot(grid[1, 0]),
                                     figure.add_subplot(grid[1, 1]))
    if not active or k == 0:
        for axes in (by_node, by_commodity, spread):
            axes.text(0.5, 0.5, "no node with supply or demand to split", ha="center", va="center")
            axes.set_axis_off()
        return figure

    shown = sorted(sorted(active, key=lambda node: abs(supplies[node]), reverse=True)[:_NODES_SHOWN])
    positions = range(len(shown))
    bottom = [0.0] * len(shown)
    from matplotlib import colormaps  # type: ignore[import-not-found, unused-ignore]

    # The default colour cycle repeats after ten colours; more commodities take a colour map.
    colours = [f"C{c}" for c in range(k)] if k <= 10 else [colormaps["turbo"](c / (k - 1)) for c in range(k)]
    for c in range(k):
        heights = [active[node][c] if c < len(active[node]) else 0.0 for node in shown]
        by_node.bar(positions, heights, bottom=bottom, width=0.85, color=colours[c], label=f"commodity {c}")
        bottom = [b + h for b, h in zip(bottom, heights)]
    by_node.set_xticks(list(positions), [f"{node}{'+' if supplies[node] > 0 else '-'}" for node in shown],
                       rotation=90, fontsize=7)
    by_node.set_ylabel("share of the node's amount")
    which = f"the {len(shown)} largest of {len(active)}" if len(shown) < len(active) else f"all {len(shown)}"
    by_node.set_title(f"split of each node ({which}; + supply, - demand)")
    if k <= _COMMODITIES_LABELLED:
        by_node.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=7)

    shares = [[node[c] for node in active.values() if c < len(node)] for c in range(k)]
    by_commodity.boxplot(shares)
    by_commodity.axhline(1.0 / k, color="grey", linestyle="--", linewidth=1, label="even split 1/K")
    if k <= _COMMODITIES_LABELLED:
        by_commodity.set_xticks(range(1, k + 1), [str(c) for c in range(k)])
    else:
        by_commodity.set_xticks([])
    by_commodity.set_xlabel("commodity")
    by_commodity.set_ylabel("share of a node's amount")
    by_commodity.set_title("share distribution per commodity")
    by_commodity.legend(loc="upper right", fontsize=7)

    per_node = [node_heterogeneity(node, k) for node in active.values()]
    spread.hist(per_node, bins=20, range=(0.0, 1.0), color="tab:blue")
    spread.axvline(overall, color="tab:red", linewidth=1.5, label=f"mean {overall:.3f}")
    spread.set_xlabel("node heterogeneity (0 even split, 1 one commodity)")
    spread.set_ylabel("nodes")
    spread.set_title("per-node heterogeneity")
    spread.legend(loc="upper right", fontsize=7)
    return figure
