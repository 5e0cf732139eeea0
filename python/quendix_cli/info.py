"""`quendix info`: what a .min or multi-commodity file holds."""

from __future__ import annotations

import argparse
import json
from typing import Any

import quendix

from .errors import reported_as
from .files import MIN, MULTI_COMMODITY, file_kind, load_min, load_multi_commodity
from .generate import METHOD_NAMES
from .stats import closed_arcs_per_commodity, commodity_totals, parallel_arcs, supply_balance


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "info",
        help="summarise a .min or multi-commodity file",
        description="Summarise a single-commodity .min file or a multi-commodity file: declared and "
        "actual counts, supply balance, parallel arcs and, for multi-commodity files, the "
        "generation settings and every commodity's supply, demand and closed arcs.",
    )
    parser.add_argument("file", metavar="FILE")
    parser.add_argument("--json", action="store_true", help="print the summary as JSON")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> None:
    summary = summarise(args.file)
    print(json.dumps(summary, indent=2) if args.json else render(summary))


def summarise(path: str) -> dict[str, Any]:
    if file_kind(path) == MIN:
        return min_summary(path, load_min(path))
    return multi_commodity_summary(path, load_multi_commodity(path))


def min_summary(path: str, instance: quendix.NetworkInstance) -> dict[str, Any]:
    return {
        "file": path,
        "kind": MIN,
        "declared": {"nodes": instance.num_nodes, "arcs": instance.num_arcs},
        "actual": {"nodes": len(instance.nodes), "arcs": len(instance.capacities)},
        "supplies": supply_balance(instance.supplies),
        "parallel": parallel_arcs(instance.arc_indices.values()),
    }


def multi_commodity_summary(path: str, parsed: quendix.ParsedMulticommodityInstance) -> dict[str, Any]:
    k = parsed.num_commodities
    partition = parsed.commodity_supply_demand_data
    supplies = parsed.supplies
    with reported_as(f"cannot measure {path}"):
        heterogeneity = quendix.compute_commodity_demand_heterogeneity(partition, supplies)
    supply, demand = commodity_totals(partition.values(), k)
    closed = closed_arcs_per_commodity(parsed.commodity_capacities.values(), k)
    return {
        "file": path,
        "kind": MULTI_COMMODITY,
        "declared": {"nodes": parsed.num_nodes, "arcs": parsed.num_arcs},
        "actual": {"nodes": len(parsed.nodes), "arcs": len(parsed.capacities)},
        "supplies": supply_balance(supplies),
        "parallel": parallel_arcs(parsed.arc_indices.values()),
        "commodities": k,
        "settings": {
            "method": parsed.method,
            "method_name": METHOD_NAMES.get(parsed.method),
            "randomized_capacities": parsed.randomized_capacities,
            "randomized_costs": parsed.randomized_weights,
            "cap_zero": parsed.cap_zero,
            "zero_fraction": parsed.cap_zero_param,
            "seed": parsed.seed,
        },
        "heterogeneity": heterogeneity,
        "per_commodity": [
            {"commodity": c, "supply": supply[c], "demand": demand[c], "closed_arcs": closed[c]} for c in range(k)
        ],
    }


def render(summary: dict[str, Any]) -> str:
    declared, actual = summary["declared"], summary["actual"]
    balance = summary["supplies"]
    parallel = summary["parallel"]
    rows = [
        ("file", summary["file"]),
        ("kind", summary["kind"]),
        ("nodes", f"{declared['nodes']} declared, {actual['nodes']} found"),
        ("arcs", f"{declared['arcs']} declared, {actual['arcs']} found"),
        ("supply", f"{balance['total_supply']} at {balance['supply_nodes']} nodes"),
        ("demand", f"{balance['total_demand']} at {balance['demand_nodes']} nodes"),
        ("balance", f"{balance['balance']}" + (" (balanced)" if balance["balance"] == 0 else "")),
        ("parallel arcs", f"{parallel['arcs']} arcs in {parallel['pairs']} (tail, head) pairs"),
    ]
    if summary["kind"] == MULTI_COMMODITY:
        settings = summary["settings"]
        rows += [
            ("commodities", str(summary["commodities"])),
            ("method", f"{settings['method_name'] or 'unknown'} ({settings['method']})"),
            ("capacities", "randomized" if settings["randomized_capacities"] else "copied"),
            ("costs", "randomized" if settings["randomized_costs"] else "copied"),
            ("zeroing", f"fraction {settings['zero_fraction']}" if settings["cap_zero"] else "off"),
            ("seed", str(settings["seed"])),
            ("heterogeneity", f"{summary['heterogeneity']:.4f}"),
        ]
    width = max(len(name) for name, _ in rows) + 2
    lines = [f"{name:<{width}}{value}" for name, value in rows]
    per_commodity = summary.get("per_commodity")
    if per_commodity:
        lines.append("")
        lines += table(["commodity", "supply", "demand", "closed arcs"],
                       [[row["commodity"], row["supply"], row["demand"], row["closed_arcs"]] for row in per_commodity])
    return "\n".join(lines)


def table(header: list[str], rows: list[list[int]]) -> list[str]:
    cells = [header] + [[str(value) for value in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    return ["  ".join(cell.rjust(width) for cell, width in zip(row, widths)) for row in cells]

