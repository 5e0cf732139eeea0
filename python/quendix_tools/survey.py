"""Input checks: what the lenient ``quendix`` readers accept without a word.

The readers skip lines they do not know, keep the last of repeated lines, never compare the
problem line's counts with the body, and take numbers as they come. That is right for a
library, but a researcher wants to know when a file says something other than what it seems
to say. The functions here look at a file (one fast native pass over its lines) and at the
record read from it (numpy over its arrays) and return :class:`Finding` values:

    >>> findings = survey.check_file("net.min")
    >>> [f for f in findings if f.severity is Severity.PROBLEM]
    [Finding(kind='skipped-word-lines', count=2, first_line=7, message='2 lines skipped ...')]

A ``PROBLEM`` means the data read is probably not what the file's author meant (``quendix
check`` fails on it, ``quendix generate`` warns); a ``NOTE`` is worth knowing but common in
sound files (transit nodes without a node line, extra fields the format ignores).
"""

from __future__ import annotations

import enum
import os
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any, Final

import numpy as np

import quendix

from . import _native
from .arrays import CommodityArrays, NetworkArrays, commodity_arrays, network_arrays
from .settings import Settings
from .stats import BLOCK_ROWS, CapacityFigures, exact_sum, sum_fits

__all__ = ["Severity", "Finding", "LineSurvey", "survey_lines", "line_findings", "check_file", "check_min", "check_multi_commodity",
           "generation_findings", "problems", "ArcExtremes", "arc_extremes"]

# Fields of the lines each format writes: "p min N M" and "n id supply" and "a t h low up cost";
# a multi-commodity problem line has 11 fields, a node line 3 + K, an arc line 5 + its two groups.
MIN_PROBLEM_FIELDS: Final = 4
MIN_NODE_FIELDS: Final = 3
MIN_ARC_FIELDS: Final = 6
MULTI_COMMODITY_PROBLEM_FIELDS: Final = 11
MULTI_COMMODITY_NODE_FIELDS: Final = 3  # plus K
MULTI_COMMODITY_ARC_FIELDS: Final = 5   # plus the capacity group and the cost group


class Severity(enum.Enum):
    PROBLEM = "problem"
    NOTE = "note"


@dataclass(frozen=True)
class Finding:
    """One kind of issue found in an input.

    Attributes:
        kind: a stable identifier such as ``"skipped-word-lines"`` or ``"low-above-up"``.
        count: how many lines, nodes or arcs show it.
        first_line: the 1-based line number of the first, when the check knows lines.
        message: one line for a person, naming the first case.
        severity: :attr:`Severity.PROBLEM` or :attr:`Severity.NOTE`.
    """

    kind: str
    count: int
    first_line: int | None
    message: str
    severity: Severity = Severity.PROBLEM

    def located(self, path: str) -> str:
        """The message prefixed with ``path:LINE:`` (or ``path:`` without a line)."""
        where = f"{path}:{self.first_line}" if self.first_line else path
        return f"{where}: {self.message}"

    def as_dict(self) -> dict[str, Any]:
        return {"kind": self.kind, "severity": self.severity.value, "count": self.count,
                "first_line": self.first_line, "message": self.message}


def problems(findings: list[Finding]) -> list[Finding]:
    return [f for f in findings if f.severity is Severity.PROBLEM]


@dataclass(frozen=True)
class Tally:
    count: int
    first_line: int


@dataclass(frozen=True)
class LineSurvey:
    """What one pass over a file's lines found (line numbers are 1-based, 0 for none)."""

    lines: int
    bytes: int
    comment: Tally
    blank: Tally
    problem: Tally
    node: Tally
    arc: Tally
    other_letter: Tally
    word: Tally
    node_before_problem: Tally
    arc_before_problem: Tally
    last_problem_line: int
    last_problem_fields: int
    node_fields: dict[int, Tally]
    arc_fields: dict[int, Tally]
    low_above_up: Tally
    negative_up: Tally


def survey_lines(path: str | os.PathLike[str]) -> LineSurvey:
    """Classifies every line of the file the way the readers do, natively (about as fast as
    the file can be read; a large file in chunks on every core, joined in file order with the
    same line numbers as one pass); Ctrl-C stops it. Field-count tables map a count to its lines (-1
    gathers counts past the 64 first distinct ones)."""
    raw = _native.survey_lines(path)
    values: dict[str, Any] = {}
    for name, value in raw.items():
        if isinstance(value, tuple):
            values[name] = Tally(*value)
        elif isinstance(value, dict):
            values[name] = {fields: Tally(*tally) for fields, tally in value.items()}
        else:
            values[name] = value
    return LineSurvey(**values)


def _plural(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def line_findings(lines: LineSurvey, multi_commodity: bool) -> list[Finding]:
    """What the line survey alone shows (line kinds, problem lines, bounds): available even when
    the file cannot be read into a record, to say why."""
    problem_fields = MULTI_COMMODITY_PROBLEM_FIELDS if multi_commodity else MIN_PROBLEM_FIELDS
    return _line_findings(lines, problem_fields, multi_commodity)


def _line_findings(lines: LineSurvey, problem_fields: int, multi_commodity: bool) -> list[Finding]:
    """Findings about line kinds, repeated problem lines and lines ahead of the problem line."""
    found: list[Finding] = []
    if lines.word.count:
        found.append(Finding("skipped-word-lines", lines.word.count, lines.word.first_line,
                             f"{_plural(lines.word.count, 'line')} skipped: the first word is not a line kind "
                             "(a line kind is one letter: p, n, a or c)"))
    if lines.other_letter.count:
        found.append(Finding("skipped-letter-lines", lines.other_letter.count, lines.other_letter.first_line,
                             f"{_plural(lines.other_letter.count, 'line')} skipped: the first letter is not p, n, "
                             "a or c (letters are lower case)"))
    if lines.problem.count == 0:
        found.append(Finding("no-problem-line", 1, None, "no problem line (p ...): every count reads as 0"))
    elif lines.problem.count > 1:
        found.append(Finding("repeated-problem-line", lines.problem.count - 1, lines.last_problem_line,
                             f"{lines.problem.count} problem lines: the last one (line {lines.last_problem_line}) "
                             "replaces the others"))
    before = lines.node_before_problem.count + lines.arc_before_problem.count
    if lines.problem.count and before:
        first = min(t.first_line for t in (lines.node_before_problem, lines.arc_before_problem) if t.count)
        found.append(Finding(
            "lines-before-problem-line", before, first,
            f"{_plural(before, 'node or arc line')} before the problem line of line {lines.last_problem_line}"
            + (": they were read under another number of commodities" if multi_commodity else ""),
            Severity.PROBLEM if multi_commodity else Severity.NOTE))
    if lines.problem.count and lines.last_problem_fields != problem_fields:
        fewer = lines.last_problem_fields < problem_fields
        found.append(Finding(
            "problem-line-fields", 1, lines.last_problem_line,
            f"the problem line has {lines.last_problem_fields} fields, this format's has {problem_fields}",
            Severity.PROBLEM if fewer or multi_commodity else Severity.NOTE))
    if lines.low_above_up.count:
        found.append(Finding("low-above-up", lines.low_above_up.count, lines.low_above_up.first_line,
                             f"{_plural(lines.low_above_up.count, 'arc')} with a lower bound above the upper bound"))
    if lines.negative_up.count:
        found.append(Finding("negative-capacities", lines.negative_up.count, lines.negative_up.first_line,
                             f"{_plural(lines.negative_up.count, 'arc')} with a negative capacity (upper bound)"))
    return found


def _field_count_finding(kind: str, what: str, counts: Mapping[int, Tally], expected: int, exact: bool,
                         why: str) -> Finding | None:
    """Lines whose field count differs from `expected` (or, unless `exact`, falls short of it)."""
    off = {fields: tally for fields, tally in counts.items()
           if fields != expected and (exact or fields < expected or fields < 0)}
    extra = {fields: tally for fields, tally in counts.items() if fields > expected and not exact}
    chosen, severity = (off, Severity.PROBLEM) if off else (extra, Severity.NOTE)
    if not chosen:
        return None
    count = sum(t.count for t in chosen.values())
    first_fields, first = min(chosen.items(), key=lambda item: item[1].first_line)
    shown = "many" if first_fields < 0 else str(first_fields)
    if severity is Severity.NOTE:
        message = f"{_plural(count, what)} with fields beyond the {expected} the format uses (ignored)"
    else:
        message = f"{_plural(count, what)} with a field count other than {expected} ({why}); the first has {shown}"
    return Finding(kind, count, first.first_line, message, severity)


def _node_id_findings(nodes: np.ndarray, declared: int) -> list[Finding]:
    outside = nodes[(nodes < 1) | (nodes > declared)]
    if outside.size == 0:
        return []
    return [Finding("node-ids-outside", int(outside.size), None,
                    f"{_plural(int(outside.size), 'node id')} outside 1..{declared} (the problem line's node count); "
                    f"the first is {int(outside[0])}")]


def _count_findings(declared_nodes: int, found_nodes: int, declared_arcs: int, found_arcs: int,
                    has_problem_line: bool) -> list[Finding]:
    if not has_problem_line:
        return []
    found: list[Finding] = []
    if found_arcs != declared_arcs:
        found.append(Finding("declared-arcs", abs(found_arcs - declared_arcs), None,
                             f"the problem line declares {declared_arcs} arcs, the file has {found_arcs} arc lines"))
    if found_nodes > declared_nodes:
        found.append(Finding("declared-nodes", found_nodes - declared_nodes, None,
                             f"the problem line declares {declared_nodes} nodes, the file names {found_nodes}"))
    elif found_nodes < declared_nodes:
        found.append(Finding("declared-nodes", declared_nodes - found_nodes, None,
                             f"the problem line declares {declared_nodes} nodes, {found_nodes} appear in node or arc "
                             "lines (the others are isolated)", Severity.NOTE))
    return found


def _balance_finding(total: int) -> list[Finding]:
    if total == 0:
        return []
    side = "supply exceeds demand" if total > 0 else "demand exceeds supply"
    return [Finding("unbalanced-supply", 1, None, f"the supplies do not sum to 0: {side} by {abs(total)}")]


def _repeated_node_lines(node_lines: int, distinct: int) -> list[Finding]:
    if node_lines <= distinct:
        return []
    return [Finding("repeated-node-lines", node_lines - distinct, None,
                    f"{_plural(node_lines - distinct, 'node line')} repeat an earlier node: the last line of a node "
                    "replaces the earlier ones")]


def check_min(path: str | os.PathLike[str], instance: quendix.NetworkInstance | None = None,
              lines: LineSurvey | None = None) -> list[Finding]:
    """The input checks of a ``.min`` file (read with :func:`quendix.load_min_instance` unless
    ``instance`` is given; ``lines`` is the file's :func:`survey_lines` when already made)."""
    lines = lines if lines is not None else survey_lines(path)
    instance = instance if instance is not None else quendix.load_min_instance(os.fspath(path))
    net = network_arrays(instance)
    found = _line_findings(lines, MIN_PROBLEM_FIELDS, multi_commodity=False)
    for kind, what, counts, expected in (("node-fields", "node line", lines.node_fields, MIN_NODE_FIELDS),
                                         ("arc-fields", "arc line", lines.arc_fields, MIN_ARC_FIELDS)):
        finding = _field_count_finding(kind, what, counts, expected, exact=False, why="")
        if finding is not None:
            found.append(finding)
    found += _count_findings(net.num_nodes, int(net.nodes.size), net.num_arcs, int(net.tail.size),
                             lines.problem.count > 0)
    if lines.problem.count:
        found += _node_id_findings(net.nodes, net.num_nodes)
    found += _repeated_node_lines(lines.node.count, int(net.supply_nodes.size))
    found += _balance_finding(exact_sum(net.supplies))
    found += _nodes_without_line(net)
    return found


def _has_node_line(nodes: np.ndarray, supply_nodes: np.ndarray) -> np.ndarray:
    """Per node of ``nodes``, whether ``supply_nodes`` (ascending) holds it. Ids that span little
    more than their count (as a generator numbers them) are looked up in a table, which costs a
    tenth of a binary search per node on a million nodes; others are searched."""
    if supply_nodes.size == 0:
        return np.zeros(nodes.size, dtype=bool)
    low = min(int(nodes.min()), int(supply_nodes[0]))
    span = max(int(nodes.max()), int(supply_nodes[-1])) - low + 1
    if span <= 4 * (nodes.size + supply_nodes.size):
        table = np.zeros(span, dtype=bool)
        table[supply_nodes - low] = True
        listed: np.ndarray = table[nodes - low]
        return listed
    at = np.searchsorted(supply_nodes, nodes)
    found = at < supply_nodes.size
    found[found] = supply_nodes[at[found]] == nodes[found]
    return found


def _nodes_without_line(net: NetworkArrays) -> list[Finding]:
    """Arc ends without a node line: transit nodes in most files, so only a note."""
    if net.nodes.size == 0:
        return []
    bare = net.nodes[~_has_node_line(net.nodes, net.supply_nodes)]
    if bare.size == 0:
        return []
    return [Finding("nodes-without-line", int(bare.size), None,
                    f"{_plural(int(bare.size), 'node')} appear only in arc lines (no node line: supply 0), "
                    f"the first is {int(bare[0])}", Severity.NOTE)]


def check_multi_commodity(path: str | os.PathLike[str],
                          parsed: quendix.ParsedMulticommodityInstance | None = None,
                          lines: LineSurvey | None = None, counted: CapacityFigures | None = None) -> list[Finding]:
    """The input checks of a multi-commodity file (read with
    :func:`quendix.load_multi_commodity_instance` unless ``parsed`` is given). ``counted``, the
    :func:`quendix_tools.stats.capacity_figures` of ``parsed``'s arrays when the caller has them,
    spares another pass over the capacities."""
    lines = lines if lines is not None else survey_lines(path)
    parsed = parsed if parsed is not None else quendix.load_multi_commodity_instance(os.fspath(path))
    k = parsed.num_commodities
    found = _line_findings(lines, MULTI_COMMODITY_PROBLEM_FIELDS, multi_commodity=True)
    capacity_group = k if (parsed.randomized_capacities or parsed.cap_zero) else 1
    cost_group = k if parsed.randomized_weights else 1
    arc_fields = MULTI_COMMODITY_ARC_FIELDS + capacity_group + cost_group
    for finding in (
        _field_count_finding("node-fields", "node line", lines.node_fields, MULTI_COMMODITY_NODE_FIELDS + k,
                             exact=True, why=f"3 + K, K = {k}"),
        _field_count_finding("arc-fields", "arc line", lines.arc_fields, arc_fields, exact=True,
                             why=f"5 + {capacity_group} capacities + {cost_group} costs under the header's K and "
                                 "flags"),
    ):
        if finding is not None:
            found.append(finding)
    try:
        arrays = commodity_arrays(parsed)
    except ValueError:
        arrays = None  # rows of other lengths: the field-count finding above says where
    found_nodes = len(arrays.nodes) if arrays is not None and arrays.nodes is not None else len(parsed.nodes)
    found += _count_findings(parsed.num_nodes, found_nodes, parsed.num_arcs, lines.arc.count,
                             lines.problem.count > 0)
    found += _repeated_node_lines(lines.node.count, len(arrays.partition_nodes) if arrays is not None
                                  else lines.node.count)
    if arrays is None:
        return found
    if lines.problem.count and arrays.nodes is not None:
        found += _node_id_findings(arrays.nodes, parsed.num_nodes)
    found += _partition_findings(arrays)
    found += _negative_commodity_capacities(arrays, counted)
    return found


def _partition_findings(arrays: CommodityArrays) -> list[Finding]:
    found: list[Finding] = []
    partition, totals = arrays.partition, arrays.totals
    if partition.size or totals.size:
        sums = _row_sums(partition)
        wrong = np.flatnonzero(sums != totals)
        if wrong.size:
            node = int(arrays.partition_nodes[wrong[0]])
            found.append(Finding("node-totals", int(wrong.size), None,
                                 f"{_plural(int(wrong.size), 'node line')} whose per-commodity values do not sum to "
                                 f"the node's total; the first is node {node} ({int(sums[wrong[0]])} against "
                                 f"{int(totals[wrong[0]])})"))
    total = exact_sum(totals)
    found += _balance_finding(total)
    if total == 0 and partition.size:
        columns = _column_sums(partition)
        off = np.flatnonzero(columns != 0)
        if off.size:
            found.append(Finding("unbalanced-commodities", int(off.size), None,
                                 f"{_plural(int(off.size), 'commodity', )} whose supplies do not sum to 0 although "
                                 f"the node totals do; the first is commodity {int(off[0])} "
                                 f"({int(columns[off[0]])})"))
    return found


def _negative_commodity_capacities(arrays: CommodityArrays, counted: CapacityFigures | None = None) -> list[Finding]:
    if not arrays.capacities_vary or arrays.num_arcs == 0 or arrays.num_commodities == 0:
        return []
    if counted is not None:
        count, first = counted.negative_arcs, counted.first_negative_arc
    else:
        if int(arrays.capacities.min()) >= 0:
            return []
        negative = _rows_where(arrays.capacities, lambda block: (block < 0).any(axis=1))
        count, first = int(negative.size), int(negative[0]) if negative.size else -1
    if count == 0:
        return []
    return [Finding("negative-commodity-capacities", count, None,
                    f"{_plural(count, 'arc')} with a negative per-commodity capacity; the first is arc "
                    f"{int(arrays.tail[first])} -> {int(arrays.head[first])}")]


def check_file(path: str | os.PathLike[str]) -> list[Finding]:
    """Reads a ``.min`` or multi-commodity file (told apart by its problem line and first
    comment) and returns its input checks."""
    from .file_kind import MULTI_COMMODITY, file_kind

    lines = survey_lines(path)
    if file_kind(path) == MULTI_COMMODITY:
        return check_multi_commodity(path, lines=lines)
    return check_min(path, lines=lines)


@dataclass(frozen=True)
class ArcExtremes:
    """The smallest and largest capacity (``up``) and cost over a network's arcs."""

    up_min: int
    up_max: int
    cost_min: int
    cost_max: int


def arc_extremes(net: NetworkArrays) -> ArcExtremes | None:
    """The extremes of ``up`` and ``cost`` over the arcs (None without arcs), in one native pass
    over the arc records on every core (numpy's four reductions read every record four times:
    0.15 s on 8M arcs, and still 0.08 s block by block, where the generate command waits for it).

    Examples
    --------
    >>> arc_extremes(network_arrays(quendix.load_min_instance("examples/netgen_small.min")))  # doctest: +SKIP
    ArcExtremes(up_min=..., up_max=..., cost_min=..., cost_max=...)
    """
    if net.up.size == 0:
        return None
    (up_min, up_max), (cost_min, cost_max) = _native.column_extremes(net.up, net.cost)
    return ArcExtremes(up_min, up_max, cost_min, cost_max)


def generation_findings(net: NetworkArrays, settings: Settings, extremes: ArcExtremes | None = None) -> list[Finding]:
    """What the generator's rules will change in the user's data with these settings: negative
    costs that randomized costs raise to 1, capacities of 0 or less that randomized capacities
    raise to 1 (the arc's shared capacity stays as it is, so such an arc stays closed).
    ``extremes`` is :func:`arc_extremes` of ``net`` when already made."""
    found: list[Finding] = []
    if net.up.size and extremes is None:
        extremes = arc_extremes(net)
    # The minima first: counting only when there is a case.
    if settings.randomize_costs and extremes is not None and extremes.cost_min < 0:
        negative = int(np.count_nonzero(net.cost < 0))
        first = int(np.argmax(net.cost < 0))
        found.append(Finding("negative-costs-raised", negative, None,
                             f"{_plural(negative, 'arc')} with a negative cost get cost 1 for every commodity: "
                             "--randomize-costs rounds up and keeps costs at least 1 "
                             f"(the first is arc {int(net.tail[first])} -> {int(net.head[first])}, "
                             f"cost {int(net.cost[first])})"))
    if settings.randomize_caps and extremes is not None and extremes.up_min <= 0:
        closed = int(np.count_nonzero(net.up <= 0))
        found.append(Finding("zero-capacities-raised", closed, None,
                             f"{_plural(closed, 'arc')} of capacity 0 or less get capacity 1 per commodity: "
                             "--randomize-capacities keeps capacities at least 1; the shared capacity stays, "
                             "so these arcs stay closed (counted as closed)"))
    return found


# -- sums that cannot wrap ----------------------------------------------------------------------------------------

def _row_sums(table: np.ndarray) -> np.ndarray:
    if sum_fits(table, table.shape[1] if table.ndim == 2 else 1):
        return table.sum(axis=1, dtype=np.int64) if table.shape[1] else np.zeros(table.shape[0], np.int64)
    return np.array([exact_sum(row) for row in table], dtype=object)


def _column_sums(table: np.ndarray) -> np.ndarray:
    if sum_fits(table, table.shape[0]):
        return table.sum(axis=0, dtype=np.int64)
    return np.array([exact_sum(column) for column in table.T], dtype=object)


def _rows_where(table: np.ndarray, test: Callable[[np.ndarray], np.ndarray]) -> np.ndarray:
    """Row numbers where ``test`` of a block of rows holds, block by block so that the
    temporaries stay small."""
    hits = [start + np.flatnonzero(test(table[start:start + BLOCK_ROWS]))
            for start in range(0, table.shape[0], BLOCK_ROWS)]
    return np.concatenate(hits) if hits else np.zeros(0, dtype=np.int64)
