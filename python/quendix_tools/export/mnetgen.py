"""Export to the mnetgen format (the Mnetgen and PDS collections): four files BASE.nod, .arc, .sup, .mut.

- `.nod`: one line `K N M B`: commodities, nodes, arcs (arc names), bundle lines.
- `.arc`: one line `name tail head k cost cap ptr` per arc and commodity that may
  use it, arcs in file order, commodities ascending; `k` is -1 on a single line
  that holds for every commodity when the arc's capacities are equal and open
  and its costs equal; an arc closed to every commodity has one line, commodity 1
  with capacity 0. `ptr` is the arc's bundle line; every arc has one, its
  `up`, so ptr = name.
- `.sup`: `node k value` for every non-zero supply (positive) or demand (negative).
- `.mut`: `ptr cap` for every bundle, in pointer order.

The four files appear together: all are renamed into place once all are complete, or none is.
`read` turns the four files back into an instance (see :mod:`.imports` for what our format holds).
"""

from __future__ import annotations

import os
from contextlib import ExitStack
from typing import BinaryIO, Final

import numpy as np

from .. import atomic
from . import integer_text
from .integer_text import ImportRefused, checked_memory
from .report import ExportReport
from .rules import INDEX_LIMIT, network_arcs
from ..flow.problem import FlowProblem
from ..atomic import FLUSH_EVERY, FlushBehind
from .text_rows import (QueuedRows, arc_lines, has_descriptor, shifted, write_arc_lines,
                        write_rows)

SUFFIXES: Final = (".nod", ".arc", ".sup", ".mut")
# The commodity number of a line that holds for every commodity.
EVERY_COMMODITY: Final = -1
# Lines built at once (a dozen int64 arrays per line, up to three blocks alive while the one
# before is written): a few MB beside the instance's tables.
_BLOCK_LINES: Final = 1 << 16


def paths(base: str | os.PathLike[str]) -> list[str]:
    return [os.fspath(base) + suffix for suffix in SUFFIXES]


def write(problem: FlowProblem, base: str | os.PathLike[str]) -> ExportReport:
    arcs = network_arcs(problem, "mnetgen")
    kept = arcs.kept
    written = 0
    targets = paths(base)
    with atomic.output_paths(targets) as temporary, ExitStack() as stack:
        nod, arc, sup, mut = (stack.enter_context(open(path, "wb")) for path in temporary)
        header = f"{problem.num_commodities} {problem.num_nodes} {kept.size} {kept.size}\n".encode()
        nod.write(header)
        written += len(header)
        # The arcs' file, most of the bytes, goes to the device while it is written.
        with FlushBehind(arc.fileno(), every=FLUSH_EVERY):
            written += _write_arc_lines(arc, problem, kept)
        written += _write_supply_lines(sup, problem)
        names = np.arange(1, kept.size + 1, dtype=np.int64)
        written += write_rows(mut, [names, b" ", problem.up[kept], b"\n"])
    return ExportReport(files=tuple(targets), bytes_written=written, self_loops_left_out=arcs.self_loops_left_out)


def _write_supply_lines(stream: BinaryIO, problem: FlowProblem) -> int:
    if has_descriptor(stream):
        # A file gets the lines from the table in one native call.
        return write_arc_lines(stream, arc_lines("mnetgen_supply", problem.supplies, problem.supplies))
    per_block = max(1, _BLOCK_LINES // max(1, problem.num_commodities))
    with QueuedRows(stream) as out:
        for start in range(0, problem.num_nodes, per_block):
            supplies = problem.supplies[start:start + per_block]
            node, k = np.nonzero(supplies)
            out.rows([shifted(node, start + 1), b" ", shifted(k, 1), b" ", supplies[node, k], b"\n"])
    return out.written


def _write_arc_lines(stream: BinaryIO, problem: FlowProblem, kept: np.ndarray) -> int:
    every_arc = kept.size == problem.num_arcs
    if has_descriptor(stream) and problem.num_commodities:
        # A file gets the lines from the tables in one native call.
        return write_arc_lines(stream, arc_lines("mnetgen_arc", problem.capacities, problem.costs,
                                                 arcs=None if every_arc else kept, tail=problem.tail,
                                                 head=problem.head))
    commodities = problem.num_commodities
    per_block = max(1, _BLOCK_LINES // max(1, commodities))
    # Each block's lines are written while the next block's columns are made.
    with QueuedRows(stream) as out:
        for start in range(0, kept.size, per_block):
            block = kept[start:start + per_block]
            # Without self-loops left out the block is a slice of the tables: no copy.
            rows = slice(start, start + block.size) if every_arc else block
            capacities = problem.capacities[rows]
            costs = problem.costs[rows]
            open_ = capacities > 0
            shared = (open_.all(axis=1) & (capacities == capacities[:, :1]).all(axis=1)
                      & (costs == costs[:, :1]).all(axis=1))
            lines = open_ & ~shared[:, None]
            # An arc closed to every commodity keeps one line (commodity 1, capacity 0): without it
            # the file would lose the arc's ends, and an import could not give the arc back.
            lines[:, 0] |= shared | ~open_.any(axis=1)
            row, k = np.nonzero(lines)
            arc = block[row]
            name = shifted(row, start + 1)
            commodity = np.where(shared[row], EVERY_COMMODITY, k + 1)
            # One flat gather: numpy's two-index gather costs several times more.
            cell = row * commodities + k
            out.rows([name, b" ", shifted(problem.tail[arc], 1), b" ", shifted(problem.head[arc], 1), b" ", commodity,
                      b" ", np.take(costs.reshape(-1), cell), b" ", np.take(capacities.reshape(-1), cell), b" ", name,
                      b"\n"])
    return out.written


def read(base: str | os.PathLike[str]) -> FlowProblem:
    """The instance of the four files ``base.nod``, ``.arc``, ``.sup``, ``.mut``.

    A commodity without a line on an arc gets capacity 0 there; an individual capacity of -1
    (none) becomes the arc's bundle capacity; an arc without a bundle (ptr 0, or a bundle
    capacity of -1) gets the total supply as its bundle capacity.

    Raises
    ------
    ImportRefused
        What our format cannot hold (non-integer values, a bundle shared by several arcs, an
        arc without a line), or lines that do not fit the format: the file, the line, the reason.
    """
    nod_path, arc_path, sup_path, mut_path = paths(base)
    nod = integer_text.read(nod_path, "counts")
    if nod.values.size != _NOD_VALUES:
        raise nod.refuse(0, f"{nod.values.size} values where the .nod file holds 4 (K N M B)")
    k_count, nodes, arcs, bundles = (int(v) for v in nod.values)
    for what, count in (("commodities", k_count), ("nodes", nodes), ("arcs", arcs), ("bundles", bundles)):
        if not 0 <= count <= INDEX_LIMIT or (what == "commodities" and count == 0):
            raise nod.refuse(0, f"{count} {what}: outside 1..{INDEX_LIMIT}" if what == "commodities"
                             else f"{count} {what}: outside 0..{INDEX_LIMIT}")
    arc_text = integer_text.read(arc_path, "costs and capacities")
    table, arc_lines = arc_text.rows(7, ".arc")
    # Every arc has a line, so the header's arc count cannot ask for more than the file backs.
    if arcs > table.shape[0]:
        raise nod.refuse(0, f"{arcs} arcs, but {arc_path} has {table.shape[0]} lines (each arc needs one)")
    checked_memory(nodes, arcs, k_count, nod)
    name, tail, head, k, cost, cap, ptr = (table[:, i] for i in range(7))
    _check_range(arc_text, arc_lines, name, 1, arcs, "arc name")
    _check_range(arc_text, arc_lines, tail, 1, nodes, "tail node")
    _check_range(arc_text, arc_lines, head, 1, nodes, "head node")
    _check_range(arc_text, arc_lines, ptr, 0, bundles, "bundle pointer")
    wrong = np.flatnonzero((k != EVERY_COMMODITY) & ((k < 1) | (k > k_count)))
    if wrong.size:
        raise _at(arc_text, arc_lines, wrong[0], f"commodity {k[wrong[0]]} outside 1..{k_count} (or -1 for all)")
    wrong = np.flatnonzero(cap < -1)
    if wrong.size:
        raise _at(arc_text, arc_lines, wrong[0], f"capacity {cap[wrong[0]]} is negative (only -1, none, is allowed)")

    # One line per (arc, commodity); a line for all commodities stands alone.
    order = np.argsort(name, kind="stable")
    first_of = np.full(arcs + 1, -1, dtype=np.int64)
    first_of[name[order[::-1]]] = order[::-1]
    present = first_of[1:] >= 0
    if not present.all():
        missing = int(np.flatnonzero(~present)[0]) + 1
        raise nod.refuse(0, f"arc {missing} has no line in {arc_path}, so its ends are unknown")
    first = first_of[name]
    for values, what in ((tail, "tail"), (head, "head"), (ptr, "bundle pointer")):
        wrong = np.flatnonzero(values != values[first])
        if wrong.size:
            row = int(wrong[0])
            raise _at(arc_text, arc_lines, row, f"arc {name[row]} has another {what} here ({values[row]}) than on "
                      f"line {arc_lines[first[row]]} ({values[first[row]]})")
    every = k == EVERY_COMMODITY
    lines_of_arc = np.bincount(name, minlength=arcs + 1)
    wrong = np.flatnonzero(every & (lines_of_arc[name] > 1))
    if wrong.size:
        raise _at(arc_text, arc_lines, wrong[0], f"arc {name[wrong[0]]} has a line for every commodity (-1) and "
                  "other lines")
    commodity = np.where(every, 0, k - 1)
    cell = (name - 1) * k_count + commodity
    _, first_cell = np.unique(cell, return_index=True)
    if first_cell.size != cell.size:
        duplicate = np.setdiff1d(np.arange(cell.size), first_cell)[0]
        raise _at(arc_text, arc_lines, duplicate, f"a second line for arc {name[duplicate]}, commodity "
                  f"{k[duplicate]}")

    sup_text = integer_text.read(sup_path, "supplies")
    sup, sup_lines = sup_text.rows(3, ".sup")
    _check_range(sup_text, sup_lines, sup[:, 0], 1, nodes, "node")
    _check_range(sup_text, sup_lines, sup[:, 1], 1, k_count, "commodity")
    supplies = np.zeros((nodes, k_count), dtype=np.int64)
    place = (sup[:, 0] - 1) * k_count + sup[:, 1] - 1
    _, first_place = np.unique(place, return_index=True)
    if first_place.size != place.size:
        duplicate = int(np.setdiff1d(np.arange(place.size), first_place)[0])
        raise _at(sup_text, sup_lines, duplicate, f"a second line for node {sup[duplicate, 0]}, commodity "
                  f"{sup[duplicate, 1]}")
    supplies.reshape(-1)[place] = sup[:, 2]
    total_supply = int(np.clip(supplies, 0, None).sum())

    mut_text = integer_text.read(mut_path, "bundle capacities")
    mut, mut_lines = mut_text.rows(2, ".mut")
    _check_range(mut_text, mut_lines, mut[:, 0], 1, bundles, "bundle pointer")
    bundle_cap = np.full(bundles + 1, -2, dtype=np.int64)  # -2: no line
    _, first_bundle = np.unique(mut[:, 0], return_index=True)
    if first_bundle.size != mut.shape[0]:
        duplicate = int(np.setdiff1d(np.arange(mut.shape[0]), first_bundle)[0])
        raise _at(mut_text, mut_lines, duplicate, f"a second line for bundle {mut[duplicate, 0]}")
    wrong = np.flatnonzero(mut[:, 1] < -1)
    if wrong.size:
        raise _at(mut_text, mut_lines, wrong[0], f"bundle capacity {mut[wrong[0], 1]} is negative (only -1, none, "
                  "is allowed)")
    bundle_cap[mut[:, 0]] = mut[:, 1]

    arc_ptr = np.zeros(arcs, dtype=np.int64)
    arc_ptr[name[first_of[1:]] - 1] = ptr[first_of[1:]]
    used = arc_ptr[arc_ptr > 0]
    counts = np.bincount(used, minlength=bundles + 1)
    shared = np.flatnonzero(counts > 1)
    if shared.size:
        arcs_of = np.flatnonzero(arc_ptr == shared[0])[:2] + 1
        row = int(first_of[arcs_of[1]])
        raise _at(arc_text, arc_lines, row, f"bundle {shared[0]} holds arcs {arcs_of[0]} and {arcs_of[1]}; our format "
                  "has one bundle per arc")
    undefined = np.flatnonzero((arc_ptr > 0) & (bundle_cap[arc_ptr] == -2))
    if undefined.size:
        row = int(first_of[undefined[0] + 1])
        raise _at(arc_text, arc_lines, row, f"bundle {arc_ptr[undefined[0]]} has no line in {mut_path}")
    up = np.where((arc_ptr > 0) & (bundle_cap[arc_ptr] >= 0), bundle_cap[arc_ptr], total_supply)

    capacities = np.zeros((arcs, k_count), dtype=np.int64)
    costs = np.zeros((arcs, k_count), dtype=np.int64)
    single = ~every
    capacities[name[single] - 1, k[single] - 1] = cap[single]
    costs[name[single] - 1, k[single] - 1] = cost[single]
    capacities[name[every] - 1, :] = cap[every][:, None]
    costs[name[every] - 1, :] = cost[every][:, None]
    capacities = np.where(capacities == -1, up[:, None], capacities)
    ends = first_of[1:]
    return FlowProblem(node_ids=np.arange(1, nodes + 1, dtype=np.int64), tail=tail[ends] - 1, head=head[ends] - 1,
                       low=np.zeros(arcs, dtype=np.int64), up=up, capacities=capacities, costs=costs,
                       supplies=supplies)


_NOD_VALUES: Final = 4


def _check_range(text: integer_text.IntegerText, lines: np.ndarray, values: np.ndarray, low: int, high: int,
                 what: str) -> None:
    wrong = np.flatnonzero((values < low) | (values > high))
    if wrong.size:
        row = int(wrong[0])
        raise _at(text, lines, row, f"{what} {values[row]} outside {low}..{high}")


def _at(text: integer_text.IntegerText, lines: np.ndarray, row: int | np.integer, reason: str) -> ImportRefused:
    return ImportRefused(f"{text.path}:{int(lines[int(row)])}: {reason}")
