"""Suite files: one TOML file that describes a family of instances.

    [suite]
    base = ["small.min", "large.min"]     # .min files, relative to the suite file
    k = [2, 10]
    method = ["spread", "uniform", "beta-binomial"]
    seeds = "1-2"                         # as --seeds: 7, "1-100", "1,5,9-12", or a list
    randomize_capacities = true
    randomize_costs = [false, true]
    zero_fraction = 0.1

A key given a list is an axis of the grid; a key given one value holds for every instance.
Everything is checked before any work starts; a refusal names the key path and its place
in the file (``suite.toml:4:12: suite.k[1]: ...``).
"""

from __future__ import annotations

import difflib
import errno
import hashlib
import importlib.util
import itertools
import math
import os
import re
import stat
import tomllib
from collections.abc import Callable, Mapping
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Any, Final

from .. import seeds as seed_lists
from .. import survey
from ..settings import GENERATOR_DEFAULTS, Method, Settings, SettingsError
from .positions import Position, locate

__all__ = ["SUITE_TABLE", "KEYS", "BaseFile", "Suite", "SuiteError", "read_suite", "normalized",
           "MAX_INSTANCES", "open_regular", "regular_file_sha256", "NotARegularFile", "empty_network",
           "checked_settings", "checked_seed"]

SUITE_TABLE: Final = "suite"

# Every key of the [suite] table and what it holds.
KEYS: Final = {
    "base": "the single-commodity .min files, relative to the suite file",
    "k": "numbers of commodities",
    "method": "split methods: " + ", ".join(m.label for m in Method),
    "seeds": "seeds as in --seeds: 7, \"1-100\", \"1,5,9-12\", or a list of them",
    "randomize_capacities": "true or false",
    "cap_band": "capacity multipliers [A, B], with randomize_capacities",
    "randomize_costs": "true or false",
    "cost_band": "cost multipliers [A, B], with randomize_costs",
    "concentration": "concentration of the beta-binomial split (positive)",
    "zero_fraction": "fraction of the arcs closed to each commodity, 0 (none) up to below 1",
    "check": "true to test every instance's commodities alone and together (feasibility)",
    "coupling": "true to record every instance's coupling_gap and congestion (two LPs per file)",
    "congestion": "target congestions L, 0 < L <= 1: each file's joint capacities scaled to it (as tighten)",
    "reopen_infeasible": "true to reopen closed arcs for commodities zeroing left infeasible",
}
REQUIRED: Final = ("base", "k", "method")

# A bound on the family's size, far above any benchmark, so that a typo such as
# seeds = "1-1000000000" is refused instead of filling the memory with a plan.
MAX_INSTANCES: Final = 1_000_000


class SuiteError(ValueError):
    """A suite file that cannot be run; the message starts with FILE:LINE:COLUMN and the key."""

    def __init__(self, message: str, file: str, position: Position | None = None, key: str | None = None):
        self.file = file
        self.position = position
        self.key = key
        where = f"{file}:{position}" if position is not None else file
        super().__init__(f"{where}: {key}: {message}" if key else f"{where}: {message}")


@dataclass(frozen=True)
class BaseFile:
    """A base network of the suite."""

    label: str  # as written in the suite file
    path: str  # absolute
    sha256: str
    arcs: int = 0  # arc lines, for the memory a job on it takes (0: not counted)


@dataclass(frozen=True)
class Suite:
    """A checked suite file: the base files, the distinct settings of the grid, the seeds."""

    path: str
    bases: tuple[BaseFile, ...]
    settings: tuple[Settings, ...]
    seeds: tuple[range, ...]
    check: bool
    text: str
    bases_listed: bool  # whether suite.base is a list (for the key paths of messages)
    coupling: bool = False  # record each file's coupling gap and congestion
    congestions: tuple[float | None, ...] = (None,)  # target congestions (None: not tightened)
    reopen_infeasible: bool = False

    def error(self, key: str, message: str, indices: tuple[int, ...] = ()) -> SuiteError:
        """A refusal pointing at ``suite.key[indices]`` in the file."""
        return _Source(self.path, self.text).error(key, message, indices)

    def base_error(self, base: BaseFile, message: str) -> SuiteError:
        """A refusal pointing at the element of ``suite.base`` that names ``base``."""
        return self.error("base", message, (self.bases.index(base),) if self.bases_listed else ())


def read_suite(path: str | os.PathLike[str]) -> Suite:
    """Reads and checks a suite file; raises SuiteError (or OSError when it cannot be read)."""
    file = os.fspath(path)
    with open(file, "rb") as stream:
        raw = stream.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise SuiteError(f"not UTF-8 text (byte {exc.start})", file) from None
    source = _Source(file, text)
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise source.syntax_error(exc) from None
    return source.suite(document)


def normalized(settings: Settings) -> Settings:
    """The same instance's settings with the values it does not use set to their defaults, so
    that two grid points that make the same instance compare equal."""
    defaults = Settings(settings.num_commodities, settings.method)
    return replace(
        settings,
        cap_band=settings.cap_band if settings.randomize_caps else defaults.cap_band,
        cost_band=settings.cost_band if settings.randomize_costs else defaults.cost_band,
        concentration=(settings.concentration if settings.method == Method.BETA_BINOMIAL
                       else defaults.concentration),
    )


@dataclass(frozen=True)
class _Source:
    file: str
    text: str

    def error(self, key: str, message: str, indices: tuple[int, ...] = ()) -> SuiteError:
        position = locate(self.text, SUITE_TABLE, key, indices)
        path = f"{SUITE_TABLE}.{key}" + "".join(f"[{i}]" for i in indices)
        return SuiteError(message, self.file, position, path)

    def syntax_error(self, exc: tomllib.TOMLDecodeError) -> SuiteError:
        # tomllib says "... (at line 3, column 7)"; turn that into the usual FILE:LINE:COLUMN.
        message = str(exc)
        match = re.search(r"\s*\(at line (\d+), column (\d+)\)$", message)
        if match is None:
            return SuiteError(f"not valid TOML: {message}", self.file)
        position = Position(int(match.group(1)), int(match.group(2)))
        return SuiteError(f"not valid TOML: {message[:match.start()]}", self.file, position)

    def suite(self, document: dict[str, Any]) -> Suite:
        for name in document:
            if name != SUITE_TABLE:
                position = locate(self.text, "", name) or locate(self.text, name)
                raise SuiteError(f"unknown table or key; a suite file holds one [{SUITE_TABLE}] table",
                                 self.file, position, name)
        table = document.get(SUITE_TABLE)
        if not isinstance(table, dict):
            raise SuiteError(f"no [{SUITE_TABLE}] table", self.file, Position(1, 1))
        for key in table:
            if key not in KEYS:
                close = difflib.get_close_matches(key, KEYS, n=1)
                hint = f"did you mean {close[0]!r}?" if close else "known keys: " + ", ".join(KEYS)
                raise self.error(key, f"unknown key; {hint}")
        for key in REQUIRED:
            if key not in table:
                raise SuiteError(f"missing; it names {KEYS[key]}", self.file,
                                 locate(self.text, SUITE_TABLE), f"{SUITE_TABLE}.{key}")

        base_paths = self._base_paths(table["base"])
        axes = {
            "num_commodities": self._axis(table, "k", _commodities, None),
            "method": self._axis(table, "method", _method, None),
            "randomize_caps": self._axis(table, "randomize_capacities", _boolean,
                                         GENERATOR_DEFAULTS["randomize_caps"]),
            "cap_band": self._axis(table, "cap_band", _band, None, nested=True),
            "randomize_costs": self._axis(table, "randomize_costs", _boolean,
                                          GENERATOR_DEFAULTS["randomize_costs"]),
            "cost_band": self._axis(table, "cost_band", _band, None, nested=True),
            "concentration": self._axis(table, "concentration", _concentration, None),
            "zero_fraction": self._axis(table, "zero_fraction", _zero_fraction, None),
        }
        self._check_applies(table, "cap_band", "randomize_capacities", axes["randomize_caps"])
        self._check_applies(table, "cost_band", "randomize_costs", axes["randomize_costs"])
        if "concentration" in table and Method.BETA_BINOMIAL not in axes["method"]:
            raise self.error("concentration", "applies only to the beta-binomial method, which the suite does not use")
        seeds = self._seeds(table.get("seeds", GENERATOR_DEFAULTS["seed"]))
        check = self._check(table)
        coupling = self._check(table, "coupling")
        congestions = self._axis(table, "congestion", _congestion, None)
        if congestions != [None] and not feasibility_available():
            raise self.error("congestion", "scaling to a congestion needs OR-Tools and HiGHS: pip install "
                             "'quendix[solve]'")
        reopen = self._check(table, "reopen_infeasible")

        grid: dict[Settings, None] = {}
        for values in itertools.product(*axes.values()):
            given = {name: value for name, value in zip(axes, values) if value is not None}
            grid.setdefault(normalized(Settings(**given)), None)
        settings = list(grid)
        seed_count = seed_lists.seed_count(list(seeds))
        count = len(base_paths) * len(congestions) * sum(seed_count if s.uses_seed else 1 for s in settings)
        if count > MAX_INSTANCES:
            raise self.error("seeds", f"the suite makes {count} instances, more than the {MAX_INSTANCES} "
                             "a suite may hold")
        # Last, as it reads the base files whole: every cheaper check has passed.
        bases = self._hashed(base_paths)
        return Suite(self.file, bases, tuple(settings), seeds, check, self.text, isinstance(table["base"], list),
                     coupling, tuple(congestions), reopen)

    def _axis(self, table: dict[str, Any], key: str, check: Callable[[Any], Any], default: Any,
              nested: bool = False) -> list[Any]:
        """The values of an axis: a list, or one value; each checked by ``check``, which raises
        ValueError with the reason."""
        if key not in table:
            return [default]
        value = table[key]
        is_axis = isinstance(value, list) and (not nested or (bool(value) and isinstance(value[0], list)))
        items = value if is_axis else [value]
        if is_axis and not items:
            raise self.error(key, "an empty list gives no instance")
        checked: dict[Any, None] = {}  # a dict keeps the order and finds a repeat at once
        for index, item in enumerate(items):
            where = (index,) if is_axis else ()
            try:
                result = check(item)
            except ValueError as exc:
                raise self.error(key, str(exc), where) from None
            if result in checked:
                raise self.error(key, f"{_shown(item)} is listed twice", where)
            checked[result] = None
        return list(checked)

    def _check_applies(self, table: dict[str, Any], band: str, switch: str, values: list[bool]) -> None:
        if band in table and True not in values:
            raise self.error(band, f"applies only with {switch} = true")

    def _base_paths(self, value: Any) -> list[tuple[str, Path, tuple[int, ...]]]:
        """Each base file as written, its path, and its place in ``suite.base``; checked to exist."""
        is_list = isinstance(value, list)
        items = value if is_list else [value]
        if is_list and not items:
            raise self.error("base", "an empty list gives no instance")
        folder = Path(self.file).resolve().parent
        found: list[tuple[str, Path, tuple[int, ...]]] = []
        stems: dict[str, str] = {}
        for index, item in enumerate(items):
            where = (index,) if is_list else ()
            if not isinstance(item, str) or not item:
                raise self.error("base", f"must be a file name, not {_shown(item)}", where)
            path = folder / item
            if not path.exists():
                raise self.error("base", f"no such file: {path}", where)
            if not path.is_file():
                raise self.error("base", f"not a regular file: {path}", where)
            if any(os.path.samefile(path, earlier) for _, earlier, _ in found):
                raise self.error("base", f"{item} is listed twice", where)
            stem = file_stem(item)
            if stem in stems:
                raise self.error("base", f"{item} would give its instances the same names as {stems[stem]}; "
                                 "rename one of them", where)
            stems[stem] = item
            found.append((item, path, where))
        return found

    def _hashed(self, paths: list[tuple[str, Path, tuple[int, ...]]]) -> tuple[BaseFile, ...]:
        bases = []
        for item, path, where in paths:
            try:
                digest = regular_file_sha256(path)
                lines = survey.survey_lines(path)
            except OSError as exc:
                raise self.error("base", f"cannot read {path}: {exc.strerror or exc}", where) from None
            empty = empty_network(lines)
            if empty:
                raise self.error("base", f"{path} {empty}; a base must be a .min file with arcs", where)
            bases.append(BaseFile(item, os.fspath(path), digest, lines.arc.count))
        return tuple(bases)

    def _seeds(self, value: Any) -> tuple[range, ...]:
        is_list = isinstance(value, list)
        items = value if is_list else [value]
        if is_list and not items:
            raise self.error("seeds", "an empty list gives no instance")
        ranges: list[range] = []
        owners: list[int] = []  # the item each range comes from
        for index, item in enumerate(items):
            where = (index,) if is_list else ()
            if isinstance(item, bool) or not isinstance(item, (int, str)):
                raise self.error("seeds", f"must be a seed or a seed list such as \"1-100\", not {_shown(item)}", where)
            try:
                parsed = seed_lists.parse_seeds(str(item))
            except seed_lists.SeedListError as exc:
                raise self.error("seeds", str(exc), where) from None
            ranges.extend(parsed)
            owners.extend([index] * len(parsed))
        # One sort for the whole list (a check per item made a long list quadratic); of two
        # items that share a seed, the later one is named.
        ordered = sorted(range(len(ranges)), key=lambda i: ranges[i].start)
        for before, after in zip(ordered, ordered[1:]):
            if ranges[after].start < ranges[before].stop:
                shared = ranges[after].start
                index = max(owners[before], owners[after])
                raise self.error("seeds", f"seed {shared} is listed twice", (index,) if is_list else ())
        return tuple(ranges)

    def _check(self, table: dict[str, Any], key: str = "check") -> bool:
        """A switch that solves flow problems: ``check`` or ``coupling``."""
        value = table.get(key, False)
        if not isinstance(value, bool):
            raise self.error(key, f"must be true or false, not {_shown(value)}")
        if value and not feasibility_available():
            what = {"check": "the feasibility check", "coupling": "the coupling measures"}.get(key, "the repair")
            raise self.error(key, f"{what} needs OR-Tools and HiGHS: pip install 'quendix[solve]'")
        return value


def feasibility_available() -> bool:
    """Whether the feasibility check can run here: each commodity alone with OR-Tools, all of
    them together with HiGHS."""
    return all(importlib.util.find_spec(name) is not None for name in ("ortools", "highspy"))


def file_stem(label: str) -> str:
    """A base file's part of the instance names: its stem, with anything but letters, digits,
    '.', '-' and '_' replaced by '_'."""
    stem = Path(label).name
    for suffix in (".min", ".MIN"):
        stem = stem.removesuffix(suffix)
    return re.sub(r"[^A-Za-z0-9._-]", "_", stem) or "base"


def checked_settings(fields: Mapping[str, Any]) -> Settings:
    """The settings a manifest entry records under the suite file's key names, checked by the
    same rules as the suite file's values; raises ValueError naming the field."""

    def field(name: str, check: Callable[[Any], Any], optional: bool = False) -> Any:
        value = fields.get(name)
        if value is None and optional:
            return None
        try:
            return check(value)
        except ValueError as exc:
            raise ValueError(f"{name}: {exc}") from None

    given: dict[str, Any] = {
        "num_commodities": field("k", _commodities),
        "method": field("method", _method),
        "randomize_caps": field("randomize_capacities", _boolean),
        "randomize_costs": field("randomize_costs", _boolean),
        "zero_fraction": field("zero_fraction", _zero_fraction, optional=True),
    }
    for band, switch, name in (("cap_band", "randomize_caps", "randomize_capacities"),
                               ("cost_band", "randomize_costs", "randomize_costs")):
        value = field(band, _band, optional=True)
        if (value is not None) != given[switch]:
            raise ValueError(f"{band}: given although {name} = false" if value is not None
                             else f"{band}: missing although {name} = true")
        if value is not None:
            given[band] = value
    concentration = field("concentration", _concentration, optional=True)
    if (concentration is not None) != (given["method"] == Method.BETA_BINOMIAL):
        raise ValueError("concentration: given for a method other than beta-binomial" if concentration is not None
                         else "concentration: missing for the beta-binomial method")
    if concentration is not None:
        given["concentration"] = concentration
    settings = Settings(**given)
    try:
        settings.check()  # the generator's own rules, which a suite file's values also meet
    except SettingsError as exc:
        raise ValueError(str(exc)) from None
    return settings


def checked_seed(value: Any) -> int:
    """A seed as a manifest records it: a whole number from 0 to SEED_LIMIT - 1."""
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < seed_lists.SEED_LIMIT:
        raise ValueError(f"seed: must be a whole number from 0 to {seed_lists.SEED_LIMIT - 1}, not {_shown(value)}")
    return value


def _commodities(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"must be a whole number of at least 1, not {_shown(value)}")
    if value >= seed_lists.SEED_LIMIT:
        raise ValueError(f"{value} is too large")
    return value


def _method(value: Any) -> Method:
    if not isinstance(value, str):
        raise ValueError(f"must be a method name ({', '.join(m.label for m in Method)}), not {_shown(value)}")
    return Method.from_label(value)


def _boolean(value: Any) -> bool:
    if not isinstance(value, bool):
        raise ValueError(f"must be true or false, not {_shown(value)}")
    return value


def _number(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError(f"must be a finite number, not {_shown(value)}")
    return float(value)


def _band(value: Any) -> tuple[float, float]:
    if not isinstance(value, list) or len(value) != 2:
        raise ValueError(f"must be two multipliers [A, B], not {_shown(value)}")
    low, high = (_number(v) for v in value)
    if low < 0:
        raise ValueError(f"multipliers must not be negative, not {_shown(value)}")
    if low > high:
        raise ValueError(f"A ({_shown(value[0])}) must not exceed B ({_shown(value[1])})")
    return low, high


def _concentration(value: Any) -> float:
    number = _number(value)
    if number <= 0:
        raise ValueError(f"must be positive, not {_shown(value)}")
    return number


def _congestion(value: Any) -> float:
    number = _number(value)
    if not 0 < number <= 1:
        raise ValueError(f"must lie in (0, 1], not {_shown(value)}")
    return number


def _zero_fraction(value: Any) -> float | None:
    number = _number(value)
    if not 0 <= number < 1:
        raise ValueError(f"must lie from 0 (no zeroing) up to below 1, not {_shown(value)}")
    return number or None


def _shown(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, list):
        return "[" + ", ".join(_shown(v) for v in value) + "]"
    if isinstance(value, dict):
        return "a table"
    return str(value)


def empty_network(lines: survey.LineSurvey) -> str | None:
    """Why a file gives no network to split (no problem line, no arc line), from the line survey
    ``generate``'s input checks make; None when it has both. The reader takes any text file as
    an empty network."""
    if lines.problem.count == 0:
        return "has no problem line (p min N M)"
    if lines.arc.count == 0:
        return "has no arc lines"
    return None


def open_regular(path: str | os.PathLike[str], follow_links: bool = True) -> int:
    """A descriptor open for reading on ``path``, which must be a regular file.

    The file is opened without waiting (a FIFO with no writer would block the open) and, unless
    ``follow_links``, without following a symbolic link; a device, a FIFO or a folder is refused
    before a byte is read. Raises OSError (``NotARegularFile`` for what is not one)."""
    flags = os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)
    if not follow_links:
        flags |= os.O_NOFOLLOW
    try:
        handle = os.open(path, flags)
    except OSError as exc:
        if not follow_links and exc.errno == errno.ELOOP and os.path.islink(path):
            raise NotARegularFile(errno.ELOOP, "is a symbolic link (not followed)", os.fspath(path)) from None
        raise
    try:
        if not stat.S_ISREG(os.fstat(handle).st_mode):
            raise NotARegularFile(errno.EINVAL, "is not a regular file", os.fspath(path))
        os.set_blocking(handle, True)
    except BaseException:
        os.close(handle)
        raise
    return handle


class NotARegularFile(OSError):
    """A path that names a device, a FIFO, a folder or (when not followed) a symbolic link."""


def regular_file_sha256(path: str | os.PathLike[str], follow_links: bool = True) -> str:
    """The SHA-256 of the regular file ``path`` (see :func:`open_regular`)."""
    with os.fdopen(open_regular(path, follow_links), "rb") as stream:
        return hashlib.file_digest(stream, "sha256").hexdigest()
