"""Options several commands share, registered once: the same name, type, check and help
wherever they appear. A bad value is an argparse usage error (one line, exit status 2).

Examples
--------
>>> import argparse
>>> parser = argparse.ArgumentParser(prog="x")
>>> add_jobs(parser, default=1)
>>> add_time_limit(parser)
>>> parser.parse_args(["--jobs", "3", "--time-limit", "2.5"])
Namespace(jobs=3, time_limit=2.5)
"""

from __future__ import annotations

import argparse
import math
from typing import Any

from quendix_tools.seeds import SEED_LIMIT

__all__ = ["positive_int", "positive_float", "seed", "add_jobs", "add_time_limit", "add_json", "add_output",
           "add_seed"]

# argparse.ArgumentParser or an argument group: both take add_argument.
Parser = Any


def positive_int(text: str) -> int:
    """A whole number of at least 1 (an argparse type).

    Examples
    --------
    >>> positive_int("4")
    4
    >>> positive_int("0")
    Traceback (most recent call last):
    ...
    argparse.ArgumentTypeError: must be a whole number of at least 1, not '0'
    """
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not {text!r}")
    return value


def positive_float(text: str) -> float:
    """A finite number above 0 (an argparse type).

    Examples
    --------
    >>> positive_float("0.5")
    0.5
    >>> positive_float("inf")
    Traceback (most recent call last):
    ...
    argparse.ArgumentTypeError: must be a finite number above 0, not 'inf'
    """
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a finite number above 0, not {text!r}")
    return value


def seed(text: str) -> int:
    """A seed: a whole number from 0 to 2^64 - 1 (an argparse type).

    Examples
    --------
    >>> seed("18446744073709551615")
    18446744073709551615
    """
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, not {text!r}") from None
    if not 0 <= value < SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"seed {value} is outside 0 to {SEED_LIMIT - 1}")
    return value


def add_jobs(parser: Parser, default: int | None = None, help: str = "work on N things at once") -> None:
    """``-j/--jobs N``: a positive count, ``default`` when not given."""
    parser.add_argument("-j", "--jobs", type=positive_int, default=default, metavar="N", help=help)


def add_time_limit(parser: Parser, help: str = "stop after S seconds") -> None:
    """``--time-limit S``: a positive, finite number of seconds, None when not given."""
    parser.add_argument("--time-limit", type=positive_float, metavar="S", help=help)


def add_json(parser: Parser, help: str = "print the result as one JSON object") -> None:
    """``--json``: a switch."""
    parser.add_argument("--json", action="store_true", help=help)


def add_output(parser: Parser, metavar: str = "OUTPUT", help: str = "file to write", required: bool = True) -> None:
    """``-o/--output``: where the command writes."""
    parser.add_argument("-o", "--output", required=required, metavar=metavar, help=help)


def add_seed(parser: Parser, default_shown: int, help: str | None = None) -> None:
    """``--seed S``: one seed from 0 to 2^64 - 1, None when not given (the caller's default)."""
    parser.add_argument("--seed", type=seed, metavar="S", help=help or f"seed (default {default_shown})")
