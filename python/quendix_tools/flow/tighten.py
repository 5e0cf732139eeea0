"""Files of a chosen congestion: every arc's joint capacity scaled by one recorded factor.

To bring a file's congestion lambda* to a target L, every arc's `up` becomes
ceil(up * F) with F = lambda* / L rounded up to 9 significant digits (0 stays 0). The flows
that reach lambda* on the file then fit within L times the new capacities, so the new
congestion is at most L (up to the LP's tolerance), and at least L * (1 - rounding_bound), the
ceiling having added less than one unit per arc: close to L when the arcs that bind have large
capacities, far below it possibly when an arc of capacity 1 or 2 binds. When
lambda* > 1 the same rule loosens the file until it is jointly feasible.

F is kept as the decimal string that the comment line after the file's first line records,
with the target and the SHA-256 of the file it was applied to, and the ceiling is taken in
exact integer arithmetic from that string: applying a recorded factor to the same file gives
the same bytes on every machine, whatever the LP solver found there.

Examples
--------
>>> from quendix_tools.flow import tighten
>>> result = tighten.tighten("k3.mcf", 0.9, "k3-tight.mcf")  # doctest: +SKIP
>>> result.factor, result.congestion  # doctest: +SKIP
('0.412345679', 0.8999...)
"""

from __future__ import annotations

import hashlib
import math
import os
import re
from dataclasses import dataclass, replace
from decimal import ROUND_CEILING, Context, Decimal
from fractions import Fraction
from typing import Final

import numpy as np

from .. import atomic
from . import coupling, feasibility
from .problem import FlowProblem, load

SIGNIFICANT_DIGITS: Final = 9
# Relative error of a factor rounded up to SIGNIFICANT_DIGITS digits, at most.
FACTOR_ROUNDING: Final = 10.0 ** (1 - SIGNIFICANT_DIGITS)
RECORD_PREFIX: Final = b"c tightened by quendix:"
_RECORD: Final = re.compile(rb"^c tightened by quendix: factor (?P<factor>\S+) target (?P<target>\S+) "
                            rb"source-sha256 (?P<sha>[0-9a-f]{64})\s*$")
# An arc line and its fields up to `up`: "a", tail, head, low, then up.
_ARC_UP: Final = re.compile(rb"^([ \t\v\f\r]*a[ \t\v\f\r]+\S+[ \t\v\f\r]+\S+[ \t\v\f\r]+\S+[ \t\v\f\r]+)(\S+)")
_INT64_MAX: Final = 2**63 - 1


class TightenError(ValueError):
    """The file or the target cannot be tightened (the message says why)."""


@dataclass(frozen=True)
class Record:
    """What the comment line of a tightened file holds."""

    factor: str  # decimal, SIGNIFICANT_DIGITS significant digits
    target: float
    source_sha256: str

    def line(self) -> bytes:
        return (RECORD_PREFIX + f" factor {self.factor} target {self.target!r} source-sha256 "
                f"{self.source_sha256}\n".encode("ascii"))


@dataclass(frozen=True)
class Tightened:
    record: Record
    source_congestion: float  # lambda* of the file tightened
    congestion: float | None  # lambda* of the file written, recomputed on it
    rounding_bound: float  # the written file's congestion is at least target * (1 - this)


def check_target(target: float) -> None:
    """Raises TightenError unless 0 < target <= 1."""
    if not (isinstance(target, (int, float)) and math.isfinite(target) and 0 < target <= 1):
        raise TightenError(f"the target congestion must lie in (0, 1], not {target}")


def factor_for(congestion: float, target: float) -> str:
    """congestion / target rounded up to SIGNIFICANT_DIGITS significant digits, as a decimal string."""
    exact = _exact_ratio(congestion, target)
    if exact <= 0:
        raise TightenError(f"the congestion is {congestion}: no capacity is used, nothing to scale")
    exponent = exact.adjusted() - (SIGNIFICANT_DIGITS - 1)
    rounded = exact.quantize(Decimal(1).scaleb(exponent), rounding=ROUND_CEILING)
    return format(rounded.normalize(), "f")


def _exact_ratio(numerator: float, denominator: float) -> Decimal:
    ratio = Fraction(numerator) / Fraction(denominator)
    # Enough digits that the ceiling below sees the exact ratio's rounding direction.
    context = Context(prec=60, rounding=ROUND_CEILING)
    return context.divide(Decimal(ratio.numerator), Decimal(ratio.denominator))


def scaled_up(up: np.ndarray, factor: str) -> np.ndarray:
    """ceil(up * factor) per arc, exactly, from the factor's decimal string.

    Raises TightenError when a result leaves int64."""
    ratio = Fraction(Decimal(factor))
    p, q = ratio.numerator, ratio.denominator
    values = np.asarray(up, dtype=np.int64)
    largest = int(np.abs(values).max()) if values.size else 0
    if largest * p + q <= _INT64_MAX:
        # ceil(x / q) is -floor(-x / q) for either sign.
        scaled: np.ndarray = -((-values * p) // q)
        return scaled
    exact = [-((-int(value) * p) // q) for value in values.tolist()]
    if max(exact, default=0) > _INT64_MAX or min(exact, default=0) < -_INT64_MAX - 1:
        raise TightenError(f"scaling up by {factor} takes a capacity beyond 64-bit integers")
    return np.array(exact, dtype=np.int64)


def rounding_bound(up: np.ndarray, factor: str) -> float:
    """How far below the target, relatively, the congestion can be after scaling `up` by `factor`.

    Flows within lambda * ceil(up * F) on every arc are within lambda * F * r * up, r being the
    largest ceil(up * F) / (up * F) over the open arcs; so the new congestion is at least
    lambda* / (F * r), and F exceeds lambda* / target by FACTOR_ROUNDING at most."""
    open_up = up[up > 0]
    if open_up.size == 0:
        return 1.0
    widest = float((scaled_up(open_up, factor) / (open_up * float(Decimal(factor)))).max())
    return max(0.0, 1.0 - (1.0 - FACTOR_ROUNDING) / widest)


def sha256_of(path: str | os.PathLike[str]) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        while chunk := stream.read(1 << 22):
            digest.update(chunk)
    return digest.hexdigest()


def check_tightenable(problem: FlowProblem) -> None:
    """Raises TightenError for a file without supply, with a non-zero lower bound (naming the first
    such arc)."""
    if not (problem.supplies != 0).any():
        raise TightenError("the file has no supply: its congestion is 0 whatever the capacities")
    nonzero = np.flatnonzero(problem.low != 0)
    if nonzero.size:
        first = int(nonzero[0])
        raise TightenError(f"{problem.describe_arc(first)} has the lower bound {int(problem.low[first])}; "
                           "scaling up cannot keep a lower bound, so only files with low = 0 are tightened")


def _infeasible_alone(problem: FlowProblem) -> TightenError:
    """The error for a file whose congestion LP is infeasible: the first commodity that cannot
    route its supply even on its own capacities, whatever up is."""
    widest = np.maximum(problem.capacities.max(axis=1, initial=0), 0)
    report = feasibility.check(replace(problem, up=widest))
    for verdict in report.infeasible:
        return TightenError(f"commodity {verdict.commodity} cannot route its supply alone, whatever the joint "
                            f"capacities: {verdict.reason}")
    return TightenError("the congestion LP is infeasible although every commodity can route its supply alone")


def congestion_of(problem: FlowProblem) -> coupling.Congestion:
    """lambda* of a file that can be tightened; TightenError when a commodity is infeasible alone."""
    result = coupling.congestion(problem)
    if result.value is None:
        raise _infeasible_alone(problem)
    return result


def tighten(source: str | os.PathLike[str], target: float, output: str | os.PathLike[str],
            problem: FlowProblem | None = None) -> Tightened:
    """Writes `output`: `source` with every arc's `up` scaled to bring its congestion to `target`.

    Parameters
    ----------
    source, output
        The multi-commodity file to tighten and the file to write (atomically).
    target
        The congestion wanted, 0 < target <= 1.
    problem
        `source` already loaded, to save reading it again.

    Returns
    -------
    Tightened
        The factor recorded, the congestion before and after (recomputed on the new capacities).

    Raises
    ------
    TightenError
        A target outside (0, 1], a file without supply, a non-zero lower bound, a commodity that
        cannot route its supply alone.
    """
    check_target(target)
    if problem is None:
        problem = load(source)
    check_tightenable(problem)
    before = congestion_of(problem)
    assert before.value is not None
    record = Record(factor_for(before.value, target), float(target), sha256_of(source))
    # The file's optimal basis starts the LP of the scaled capacities: only lambda's column differs.
    return _write(source, problem, record, output, before.value, before.basis)


def apply_record(source: str | os.PathLike[str], record: Record, output: str | os.PathLike[str],
                 problem: FlowProblem | None = None) -> Tightened:
    """Writes `output` as :func:`tighten` did with the recorded factor, without solving for it again
    (what a check of a tightened file re-makes). Raises TightenError when `source` is not the
    file the record names."""
    actual = sha256_of(source)
    if actual != record.source_sha256:
        raise TightenError(f"{os.fspath(source)} has SHA-256 {actual}, not the recorded {record.source_sha256}")
    if problem is None:
        problem = load(source)
    check_tightenable(problem)
    return _write(source, problem, record, output, math.nan)


def _write(source: str | os.PathLike[str], problem: FlowProblem, record: Record,
           output: str | os.PathLike[str], before: float, start: object = None) -> Tightened:
    new_up = scaled_up(problem.up, record.factor)
    with open(source, "rb") as stream:
        data = stream.read()
    text = rewritten(data, new_up, record)
    with atomic.output_path(output) as temporary:
        with open(temporary, "wb") as stream:
            stream.write(text)
    after = coupling.congestion(replace(problem, up=new_up), start=start).value
    return Tightened(record, before, after, rounding_bound(problem.up, record.factor))


def rewritten(data: bytes, new_up: np.ndarray, record: Record) -> bytes:
    """The file's bytes with the `up` field of its arc lines replaced, in order, and the record
    line inserted after the first line."""
    lines = data.split(b"\n")
    values = new_up.tolist()
    position = 0
    for number, line in enumerate(lines):
        match = _ARC_UP.match(line)
        if match is None:
            continue
        if position >= len(values):
            raise TightenError(f"line {number + 1}: more arc lines than the reader found ({len(values)})")
        lines[number] = match.group(1) + str(values[position]).encode("ascii") + line[match.end(2):]
        position += 1
    if position != len(values):
        raise TightenError(f"found {position} arc lines where the reader found {len(values)}")
    first_end = data.find(b"\n")
    head, rest = lines[0], lines[1:]
    if first_end < 0:
        return head + b"\n" + record.line().rstrip(b"\n")
    return head + b"\n" + record.line() + b"\n".join(rest)


def read_record(path: str | os.PathLike[str]) -> Record | None:
    """The record of the last tightening of `path` (the comment line after its first line), if any."""
    with open(path, "rb") as stream:
        stream.readline()
        second = stream.readline()
    match = _RECORD.match(second)
    if match is None:
        return None
    return Record(match["factor"].decode("ascii"), float(match["target"]), match["sha"].decode("ascii"))


# Relative distance from the target within which a re-solved congestion may lie above it (the LP's
# tolerances), when a tightened file is checked.
RESOLVE_TOLERANCE: Final = 1e-6


@dataclass(frozen=True)
class Reproduction:
    """What re-making a tightened file from its base found."""

    same_bytes: bool
    congestion: float | None  # re-solved on the re-made file
    lowest: float  # the congestion the rounding allows at least: target * (1 - rounding bound)
    problems: list[str]

    @property
    def passed(self) -> bool:
        return not self.problems


def reproduce(base: str | os.PathLike[str], tightened: str | os.PathLike[str],
              scratch: str | os.PathLike[str]) -> Reproduction:
    """Re-makes `tightened` from `base` with the factor its comment line records, compares the
    bytes by SHA-256, and re-solves the congestion of the re-made file.

    The re-solved congestion must not exceed the recorded target by more than RESOLVE_TOLERANCE
    (relative) and must not fall below target * (1 - rounding bound) by more than that: the
    ceiling of up * F moves it down by up to the bound, which is about 1 / (least capacity)
    (so within 1e-6 of the target only when the binding arcs' capacities exceed a million).

    Parameters
    ----------
    base
        The file before tightening (re-made by the caller from its seed and settings).
    tightened
        The file to check.
    scratch
        Where to write the re-made file (removed afterwards).

    Returns
    -------
    Reproduction

    Raises
    ------
    TightenError
        `tightened` holds no record, or `base` is not the file its record names (SHA-256).
    """
    record = read_record(tightened)
    if record is None:
        raise TightenError(f"{os.fspath(tightened)} records no tightening (no comment line after its first line)")
    problems: list[str] = []
    try:
        result = apply_record(base, record, scratch)
        same = sha256_of(scratch) == sha256_of(tightened)
    finally:
        if os.path.exists(scratch):
            os.unlink(scratch)
    if not same:
        problems.append(f"the base scaled by the recorded factor {record.factor} differs from the file")
    lowest = record.target * (1 - result.rounding_bound)
    problems += congestion_problems(result)
    return Reproduction(same, result.congestion, lowest, problems)


def congestion_problems(result: Tightened) -> list[str]:
    """What is wrong with the congestion re-solved on a tightened file: above the target by more
    than RESOLVE_TOLERANCE, or below what the rounding allows."""
    target, value = result.record.target, result.congestion
    lowest = target * (1 - result.rounding_bound)
    if value is None:
        return ["the re-made file's congestion LP is infeasible"]
    if value > target * (1 + RESOLVE_TOLERANCE):
        return [f"the re-made file's congestion {value:.9g} is above the target {target!r}"]
    if value < lowest * (1 - RESOLVE_TOLERANCE):
        return [f"the re-made file's congestion {value:.9g} is below {lowest:.9g}, the least the rounding "
                f"allows for the target {target!r}"]
    return []
