"""Seed lists as the command line and the suite files write them: ``7``, ``1-100``, ``1,5,9-12``."""

from __future__ import annotations

from typing import Final

__all__ = ["SEED_LIMIT", "SeedListError", "parse_seeds", "check_distinct", "seed_count"]

SEED_LIMIT: Final = 1 << 64
"""Seeds are unsigned 64-bit numbers: 0 to SEED_LIMIT - 1."""


class SeedListError(ValueError):
    """A seed list that does not name seeds once each within 0 to SEED_LIMIT - 1."""


def parse_seeds(text: str) -> list[range]:
    """Comma-separated seeds and inclusive ranges (``1-100``), each seed listed once, in the
    order written.

    Parameters
    ----------
    text
        Such as ``7``, ``1-100`` or ``1,5,9-12``.

    Returns
    -------
    list of range
        One range per part, in the order written.

    Raises
    ------
    SeedListError
        A part that is no seed or range, an empty range, a seed outside 0 to 2^64 - 1, or a seed
        listed twice.

    Examples
    --------
    >>> parse_seeds("1,5,9-12")
    [range(1, 2), range(5, 6), range(9, 13)]
    >>> parse_seeds("1-3,2")
    Traceback (most recent call last):
    ...
    quendix_tools.seeds.SeedListError: seed 2 is listed twice
    """
    ranges: list[range] = []
    for part in text.split(","):
        low_text, dash, high_text = part.strip().partition("-")
        try:
            low = int(low_text)
            high = int(high_text) if dash else low
        except ValueError:
            raise SeedListError(f"{part.strip()!r} is not a seed or a range such as 1-100") from None
        if low > high:
            raise SeedListError(f"the range {low}-{high} is empty")
        if high >= SEED_LIMIT:
            raise SeedListError(f"seed {high} is outside 0 to {SEED_LIMIT - 1}")
        ranges.append(range(low, high + 1))
    check_distinct(ranges)
    return ranges


def check_distinct(ranges: list[range]) -> None:
    """Raises SeedListError naming the first seed that two of the ranges share.

    Parameters
    ----------
    ranges
        Seed ranges, in any order.

    Returns
    -------
    None

    Raises
    ------
    SeedListError

    Examples
    --------
    >>> check_distinct([range(5, 9), range(1, 5)])
    """
    ordered = sorted(ranges, key=lambda r: r.start)
    for before, after in zip(ordered, ordered[1:]):
        if after.start < before.stop:
            raise SeedListError(f"seed {after.start} is listed twice")


def seed_count(ranges: list[range]) -> int:
    """How many seeds the ranges hold.

    Parameters
    ----------
    ranges
        Seed ranges (distinct).

    Returns
    -------
    int
        Exact: len() of a range is limited to sys.maxsize, and seed ranges may be longer.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> seed_count([range(0, 2**64)])
    18446744073709551616
    """
    return sum(r.stop - r.start for r in ranges)
