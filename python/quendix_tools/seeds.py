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
    order written."""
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
    """Raises SeedListError naming the first seed that two of the ranges share."""
    ordered = sorted(ranges, key=lambda r: r.start)
    for before, after in zip(ordered, ordered[1:]):
        if after.start < before.stop:
            raise SeedListError(f"seed {after.start} is listed twice")


def seed_count(ranges: list[range]) -> int:
    # len() of a range is limited to sys.maxsize; seed ranges may be longer.
    return sum(r.stop - r.start for r in ranges)
