"""`quendix info`: what a .min or multi-commodity file holds, and what its lines say that the
readers pass over."""

from __future__ import annotations

import argparse
import json
import math
import sys
from collections.abc import Callable, Iterator
from typing import TYPE_CHECKING, Any, Final, TextIO

import quendix

from .errors import CliError, reported_as
from .files import MIN, Input, ReadAhead, load_surveyed, opened_input
from .options import add_json

if TYPE_CHECKING:
    import numpy as np
    from quendix_tools.survey import Finding, LineSurvey

# What the summaries need, numpy first: imported on another thread while the file is read (about
# a quarter of a second that would otherwise come before the read), then imported here by name.
SUMMARY_MODULES: Final = ("numpy", "quendix_tools.about", "quendix_tools.arrays", "quendix_tools.flow.lp_model",
                          "quendix_tools.settings", "quendix_tools.stats", "quendix_tools.survey")

# Commodity rows the text shows unless --commodities says otherwise: all of them up to this
# many, else the first ones and a summary row, so that the text fits a screen. JSON lists every
# commodity unless --commodities is given.
DEFAULT_ROWS: Final = 12
# Commodities are numbered 1..K wherever a person reads them (info, check, plot, the exports).
NUMBERING: Final = "1-based"
# Per-commodity JSON rows formatted at a time.
_JSON_BLOCK: Final = 1 << 16


def add_parser(commands: argparse._SubParsersAction[Any]) -> None:
    parser = commands.add_parser(
        "info",
        help="summarise a .min or multi-commodity file, and report what its readers pass over",
        description="Summarise a single-commodity .min file or a multi-commodity file: declared and "
        "actual counts, supply balance, parallel arcs and, for multi-commodity files, the generation "
        "settings, the heterogeneity and every commodity's supply, demand, sources, sinks and closed arcs. "
        "Then the input checks: lines the readers skip, counts that differ from the problem line, field "
        "counts that do not match K, node values that do not sum to the node's total, ids outside 1..N, "
        "unbalanced supply, low > up and negative capacities.",
    )
    parser.add_argument("file", metavar="FILE")
    add_json(parser, help="print the summary as JSON (every commodity, numbered from 1, unless --commodities "
             "says how many)")
    parser.add_argument("--commodities", default=None, metavar="N|all",
                        help=f"how many commodity rows to list (default: in text all up to {DEFAULT_ROWS}, else the "
                        f"first {DEFAULT_ROWS} and a summary; in JSON all)")
    parser.set_defaults(run=run, ahead=None)


def run(args: argparse.Namespace) -> None:
    rows = commodity_rows(args.commodities, args.json)
    summary = summarise(args.file, rows, args.ahead)
    if args.json:
        write_json(summary, sys.stdout)
    else:
        print(render(summary))


def commodity_rows(option: str | None, as_json: bool = False) -> int | None:
    """The ``--commodities`` value: a row count, or None for all (the default of JSON)."""
    if option is None:
        return None if as_json else DEFAULT_ROWS
    if option == "all":
        return None
    try:
        rows = int(option)
    except ValueError:
        rows = -1
    if rows < 0:
        raise CliError(f"--commodities takes a count or 'all', not {option!r}")
    return rows


# The record of the file summarised last, kept until the process ends: freeing a large one
# (about 0.1 s for 8M arcs and K = 10) would come before the summary is printed, and the program
# ends the process right after it (``__main__.program``). At most one is held.
_KEPT: list[Any] = []


def summarise(name: str, rows: int | None = DEFAULT_ROWS, ahead: ReadAhead | None = None) -> dict[str, Any]:
    _KEPT.clear()
    with opened_input(name) as source:
        record, lines = load_surveyed(source, SUMMARY_MODULES, ahead)
        _KEPT.append(record)
        if isinstance(record, quendix.NetworkInstance):
            return min_summary(source, record, lines)
        return multi_commodity_summary(source, record, lines, rows)


def base_summary(source: Input, kind: str) -> dict[str, Any]:
    from quendix_tools.about import version

    return {"file": source.name, "kind": kind, "quendix_version": version()}


def min_summary(source: Input, instance: quendix.NetworkInstance, lines: Callable[[], LineSurvey]) -> dict[str, Any]:
    from quendix_tools.arrays import network_arrays
    from quendix_tools.stats import parallel_arcs, supply_balance
    from quendix_tools.survey import check_min

    net = network_arrays(instance)
    return {
        **base_summary(source, MIN),
        "declared": {"nodes": net.num_nodes, "arcs": net.num_arcs},
        "actual": {"nodes": int(net.nodes.size), "arcs": int(net.tail.size)},
        "supplies": supply_balance(net.supplies).as_dict(),
        "parallel": parallel_arcs(net.index),
        "checks": checks(check_min(source.path, instance, lines())),
    }


def multi_commodity_summary(source: Input, parsed: quendix.ParsedMulticommodityInstance,
                            lines: Callable[[], LineSurvey], rows: int | None) -> dict[str, Any]:
    import numpy as np
    from quendix_tools import _native
    from quendix_tools.settings import Method
    from quendix_tools.stats import supply_balance
    from quendix_tools.survey import check_multi_commodity

    # The survey first, then the per-commodity figures, each on every core; then the checks,
    # which take what the figures' pass over the capacities found instead of making another.
    surveyed = lines()
    found = commodity_figures(parsed)
    findings = check_multi_commodity(source.path, parsed, surveyed, found["counted"] if found is not None else None)
    with reported_as(f"cannot measure {source.name}"):
        heterogeneity = _native.heterogeneity(parsed)
    method = parsed.method
    summary: dict[str, Any] = {
        **base_summary(source, "multi-commodity"),
        "declared": {"nodes": parsed.num_nodes, "arcs": parsed.num_arcs},
        "commodities": parsed.num_commodities,
        "commodity_numbering": NUMBERING,
        "settings": {
            "method": method,
            "method_name": Method(method).label if method in Method._value2member_map_ else None,
            "randomized_capacities": parsed.randomized_capacities,
            "randomized_costs": parsed.randomized_weights,
            "cap_zero": parsed.cap_zero,
            "zero_fraction": parsed.cap_zero_param,
            "seed": parsed.seed,
        },
        "heterogeneity": heterogeneity,
        "checks": checks(findings),
    }
    if found is None:
        # Rows of other lengths than K (the checks say where): no per-commodity table.
        summary["actual"] = {"nodes": len(parsed.nodes), "arcs": surveyed.arc.count}
        summary["supplies"] = supply_balance(np.fromiter(parsed.supplies.values(), np.int64)).as_dict()
        summary["parallel"] = {"pairs": -1, "arcs": -1}
        summary["per_commodity"] = None
        return summary
    k = found["commodities"]
    columns = found["columns"]
    shown = k if rows is None else min(rows, k)
    summary["actual"] = found["actual"]
    summary["supplies"] = found["supplies"]
    summary["parallel"] = found["parallel"]
    summary["per_commodity"] = CommodityRows(columns, shown)
    summary["per_commodity_summary"] = {name: spread(values) for name, values in columns.items()} if k else {}
    summary.update(found["lp"])
    return summary


def commodity_figures(parsed: quendix.ParsedMulticommodityInstance) -> dict[str, Any] | None:
    """What the arrays of a file's record say per commodity and in total (``counted``: the pass
    over its capacities, for the checks); None when its rows are not all K long (no arrays can
    be made)."""
    from quendix_tools.arrays import commodity_arrays
    from quendix_tools.flow.lp_model import table_lp_size
    from quendix_tools.stats import capacity_figures, commodity_totals, supply_balance

    try:
        arrays = commodity_arrays(parsed)
    except ValueError:
        return None
    totals = commodity_totals(arrays)
    # Closed arcs, parallel arcs and the LP's columns in one pass over the capacities.
    counted = capacity_figures(arrays)
    # What solve and coupling will face: counted from the capacities, no model built.
    size = table_lp_size(arrays, (counted.columns, counted.loop_columns))
    return {
        "commodities": arrays.num_commodities,
        "columns": {"supply": totals.supply, "demand": totals.demand, "sources": totals.sources, "sinks": totals.sinks,
                    "closed_arcs": counted.closed},
        "actual": {"nodes": int(arrays.nodes.size) if arrays.nodes is not None else 0, "arcs": arrays.num_arcs},
        "supplies": supply_balance(arrays.totals).as_dict(),
        "parallel": counted.parallel,
        "lp": {"lp_columns": size.columns, "lp_rows": size.rows, "lp_nonzeros": size.nonzeros},
        "counted": counted,
    }


class CommodityRows:
    """The first ``count`` commodities' rows, made when they are read: a file's K may be in the
    millions, and the JSON lists every one."""

    def __init__(self, columns: dict[str, np.ndarray], count: int) -> None:
        self.columns = columns
        self.count = count

    def __len__(self) -> int:
        return self.count

    def blocks(self, size: int = _JSON_BLOCK) -> Iterator[list[dict[str, int]]]:
        """The rows, ``size`` at a time, each ``{"commodity": k, ...}`` with k from 1."""
        for start in range(0, self.count, size):
            stop = min(self.count, start + size)
            values = {name: column[start:stop].tolist() for name, column in self.columns.items()}
            yield [{"commodity": start + 1 + i, **{name: int(v[i]) for name, v in values.items()}}
                   for i in range(stop - start)]

    def __iter__(self) -> Iterator[dict[str, int]]:
        for block in self.blocks():
            yield from block


def write_json(summary: dict[str, Any], out: TextIO) -> None:
    """The summary as JSON, its per-commodity rows written block by block rather than held as
    one string; NaN and infinities become null."""
    rows = summary.get("per_commodity")
    if not isinstance(rows, CommodityRows):
        out.write(json.dumps(json_safe(summary), indent=2, allow_nan=False) + "\n")
        return
    marker = "\u0000per-commodity\u0000"
    head, tail = json.dumps(json_safe({**summary, "per_commodity_listed": len(rows), "per_commodity": marker}),
                            indent=2, allow_nan=False).split(json.dumps(marker))
    out.write(head + "[")
    first = True
    for block in rows.blocks():
        text = ",".join("\n    " + json.dumps(row) for row in block)
        out.write(text if first else "," + text)
        first = False
    out.write(("\n  ]" if len(rows) else "]") + tail + "\n")


def spread(values: np.ndarray) -> dict[str, float | int]:
    """Smallest, mean and largest of a per-commodity column."""
    import numpy as np

    as_float = values.astype(np.float64)
    return {"min": int(values.min()), "mean": float(as_float.mean()), "max": int(values.max())}


def checks(findings: list[Finding]) -> list[dict[str, Any]]:
    return [finding.as_dict() for finding in findings]


def json_safe(value: Any) -> Any:
    """JSON has no NaN or infinity (a header may hold them): such numbers become null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: json_safe(item) for key, item in value.items()}
    if isinstance(value, list):
        return [json_safe(item) for item in value]
    return value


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
        ("parallel arcs", f"{parallel['arcs']} arcs in {parallel['pairs']} (tail, head) pairs"
         if parallel["arcs"] >= 0 else "not counted (see the checks)"),
    ]
    if summary["kind"] != MIN:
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
        if "lp_columns" in summary:
            rows.append(("LP", f"{summary['lp_columns']} columns, {summary['lp_rows']} rows, "
                               f"{summary['lp_nonzeros']} nonzeros"))
    width = max(len(name) for name, _ in rows) + 2
    lines = [f"{name:<{width}}{value}" for name, value in rows]
    lines += commodity_table(summary)
    lines += check_lines(summary)
    return "\n".join(lines)


_COLUMNS: Final = [("commodity", "commodity"), ("supply", "supply"), ("demand", "demand"), ("sources", "sources"),
                   ("sinks", "sinks"), ("closed arcs", "closed_arcs")]


def commodity_table(summary: dict[str, Any]) -> list[str]:
    per_commodity = summary.get("per_commodity")
    k = summary.get("commodities", 0)
    if per_commodity is None or not k:
        return []
    cells = [[title for title, _ in _COLUMNS]]
    cells += [[str(row[key]) for _, key in _COLUMNS] for row in per_commodity]
    left = k - len(per_commodity or [])
    if left:
        cells.append([f"(+{left} more)"] + [""] * (len(_COLUMNS) - 1))
    if k > len(per_commodity or []) or k > DEFAULT_ROWS:
        spreads = summary["per_commodity_summary"]
        for label, key in (("min", "min"), ("mean", "mean"), ("max", "max")):
            cells.append([label] + [fmt(spreads[name][key]) for _, name in _COLUMNS[1:]])
    widths = [max(len(row[i]) for row in cells) for i in range(len(_COLUMNS))]
    table = ["  ".join(cell.rjust(width) for cell, width in zip(row, widths)) for row in cells]
    if left:
        table.append("(--commodities all lists every commodity)")
    return ["", *table]


def fmt(value: float | int) -> str:
    return f"{value:.1f}" if isinstance(value, float) else str(value)


def check_lines(summary: dict[str, Any]) -> list[str]:
    findings = summary.get("checks") or []
    if not findings:
        return ["", "checks: nothing to report"]
    lines = ["", "checks:"]
    for finding in findings:
        where = f"line {finding['first_line']}: " if finding["first_line"] else ""
        lines.append(f"  {finding['severity']}: {where}{finding['message']}")
    return lines
