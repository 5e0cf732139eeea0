"""What a multi-commodity instance is made with: the split method and the generator's settings.

The defaults are the ``quendix`` module's own: they are read from the signature of
:func:`quendix.generate_multi_commodity_data`, so they are written down in one place only.
The rules a setting must follow are here too, once: :meth:`Settings.check` refuses what the
generator cannot make, :meth:`Settings.check_values` what would leave the 64-bit range on a
given input, and :meth:`Settings.notes` says where a setting changes nothing. Every refusal is a
:class:`SettingsError` naming the field, so that each caller can say where the value came from
(an option of ``quendix generate``, a key of a suite file).

Examples
--------
>>> Settings(2, Method.SPREAD, zero_fraction=0).zero_fraction is None  # 0 means no zeroing
True
>>> try:
...     Settings(0, Method.SPREAD).check()
... except SettingsError as exc:
...     print(exc.field, "-", exc.message)
num_commodities - must be a whole number of at least 1, not 0
"""

from __future__ import annotations

import enum
import inspect
import math
import os
from dataclasses import dataclass
from typing import Any, Final

import quendix

from . import _native
from .seeds import SEED_LIMIT

__all__ = ["Method", "Settings", "SettingsError", "SettingsNote", "GENERATOR_DEFAULTS", "INT64_MAX",
           "zeroing_closes"]

# The largest value a capacity or a cost of the generated record can hold.
INT64_MAX: Final = (1 << 63) - 1

GENERATOR_DEFAULTS: Final[dict[str, Any]] = {
    name: parameter.default
    for name, parameter in inspect.signature(quendix.generate_multi_commodity_data).parameters.items()
    if parameter.default is not inspect.Parameter.empty
}


class Method(enum.IntEnum):
    """How each node's supply is split over the commodities (the module's method numbers)."""

    SPREAD = 0
    UNIFORM = 1
    BETA_BINOMIAL = 2

    @property
    def label(self) -> str:
        """The name the command line and the suite files use: spread, uniform, beta-binomial."""
        return self.name.lower().replace("_", "-")

    @classmethod
    def from_label(cls, label: str) -> Method:
        """The method of a label.

        Parameters
        ----------
        label
            ``spread``, ``uniform`` or ``beta-binomial``.

        Returns
        -------
        Method

        Raises
        ------
        ValueError
            For any other label; the message lists the labels.

        Examples
        --------
        >>> Method.from_label("beta-binomial")
        <Method.BETA_BINOMIAL: 2>
        """
        for method in cls:
            if method.label == label:
                return method
        raise ValueError(f"unknown method {label!r}; choose from {', '.join(m.label for m in cls)}")


class SettingsError(ValueError):
    """A setting the generator cannot use.

    ``field`` is the :class:`Settings` field (``num_commodities``, ``cap_band``, ...) and
    ``message`` says what is wrong without naming it, so that a caller prefixes its own name for
    the value: ``--cap-band: ...`` or ``family.toml:4:9: suite.cap_band: ...``.
    """

    def __init__(self, field: str, message: str) -> None:
        super().__init__(f"{field}: {message}")
        self.field = field
        self.message = message


@dataclass(frozen=True)
class SettingsNote:
    """A setting that changes nothing, or less than asked, in the instances it makes."""

    field: str
    message: str


def zeroing_closes(num_arcs: int, fraction: float) -> int:
    """How many arcs the zeroing pattern closes for each commodity (before the reopening of arcs
    closed to every commodity): ``n = max(1, floor(M * F))`` steps of stride ``s = ceil(M / n)``
    around the M arcs, so only ``M / gcd(s, M)`` distinct arcs when the steps wrap.

    Parameters
    ----------
    num_arcs
        M, the input's arc count.
    fraction
        F, the zeroing fraction (0 or more, below 1).

    Returns
    -------
    int
        0 without arcs or for F = 0.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> zeroing_closes(160, 0.5), zeroing_closes(160, 0.9), zeroing_closes(160, 0.3)
    (80, 80, 40)
    """
    if num_arcs <= 0 or not fraction > 0:
        return 0
    steps = min(max(1, math.floor(num_arcs * fraction)), num_arcs)
    stride = -(-num_arcs // steps)
    return min(steps, num_arcs // math.gcd(stride, num_arcs))


@dataclass(frozen=True)
class Settings:
    """Everything that makes an instance but the seed.

    ``zero_fraction`` 0 means no zeroing, as None does (it is stored as None), everywhere.
    """

    num_commodities: int
    method: Method
    randomize_caps: bool = GENERATOR_DEFAULTS["randomize_caps"]
    cap_band: tuple[float, float] = (GENERATOR_DEFAULTS["cap_a"], GENERATOR_DEFAULTS["cap_b"])
    randomize_costs: bool = GENERATOR_DEFAULTS["randomize_costs"]
    cost_band: tuple[float, float] = (GENERATOR_DEFAULTS["cost_a"], GENERATOR_DEFAULTS["cost_b"])
    concentration: float = GENERATOR_DEFAULTS["concentration_param"]
    zero_fraction: float | None = None

    def __post_init__(self) -> None:
        if self.zero_fraction == 0:
            object.__setattr__(self, "zero_fraction", None)

    def check(self) -> None:
        """Refuses settings the generator cannot use.

        Returns
        -------
        None

        Raises
        ------
        SettingsError
            Naming the first field at fault: K a whole number from 1 to 2^64 - 1; a method of
            :class:`Method`; a positive, finite concentration; bands of two finite multipliers
            ``0 <= A <= B`` (the command line and suite files refuse a negative multiplier, which
            the module would read as an empty band); a zeroing fraction from 0 (none) up to
            below 1.

        Examples
        --------
        >>> Settings(2, Method.SPREAD, cost_band=(2.0, 1.0)).check()
        Traceback (most recent call last):
        ...
        quendix_tools.settings.SettingsError: cost_band: A (2.0) must not exceed B (1.0)
        """
        k = self.num_commodities
        if isinstance(k, bool) or not isinstance(k, int) or k < 1:
            raise SettingsError("num_commodities", f"must be a whole number of at least 1, not {k}")
        if k >= SEED_LIMIT:
            raise SettingsError("num_commodities", f"{k} is too large")
        if not isinstance(self.method, Method):
            raise SettingsError("method", f"must be one of {', '.join(m.label for m in Method)}, not {self.method}")
        if not (math.isfinite(self.concentration) and self.concentration > 0):
            raise SettingsError("concentration", f"must be a positive number, not {self.concentration}")
        for name in ("cap_band", "cost_band"):
            low, high = getattr(self, name)
            if not (math.isfinite(low) and math.isfinite(high) and low >= 0 and high >= 0):
                raise SettingsError(name, f"takes two finite, non-negative multipliers, not {low} {high}")
            if low > high:
                raise SettingsError(name, f"A ({low}) must not exceed B ({high})")
        fraction = self.zero_fraction
        if fraction is not None and not (math.isfinite(fraction) and 0 <= fraction < 1):
            raise SettingsError("zero_fraction", f"must lie from 0 (no zeroing) up to below 1, not {fraction}")

    def check_values(self, largest_capacity: int, largest_cost: int) -> None:
        """Refuses bands that would draw values beyond the 64-bit range on an input whose largest
        capacity (``up``) and largest cost are these: the generator would write them all as
        9223372036854775807.

        Parameters
        ----------
        largest_capacity, largest_cost
            The input's largest ``up`` and largest cost (negative costs become 1 whatever the
            band, so only positive ones count; 0 or less when there are none).

        Returns
        -------
        None

        Raises
        ------
        SettingsError
            Naming ``cap_band`` or ``cost_band``.

        Examples
        --------
        >>> Settings(2, Method.SPREAD, randomize_costs=True, cost_band=(1e308, 1e308)).check_values(10, 5)
        Traceback (most recent call last):
        ...
        quendix_tools.settings.SettingsError: cost_band: B (1e+308) times the input's largest cost (5) ...
        """
        for name, randomized, largest, what in (("cap_band", self.randomize_caps, largest_capacity, "capacity"),
                                                ("cost_band", self.randomize_costs, largest_cost, "cost")):
            high = getattr(self, name)[1]
            if randomized and largest > 0 and high * largest > INT64_MAX:
                raise SettingsError(name, f"B ({high}) times the input's largest {what} ({largest}) leaves the "
                                          f"64-bit range (at most {INT64_MAX}); use a B of at most "
                                          f"{INT64_MAX / largest:.6g}")

    def notes(self, num_arcs: int | None = None) -> list[SettingsNote]:
        """Where a setting changes nothing, or less than it says, in the instances made.

        Parameters
        ----------
        num_arcs
            The input's arc count, when known: the zeroing note then gives the exact counts.

        Returns
        -------
        list of SettingsNote
            With one commodity the split method changes nothing (the whole amount goes to it)
            and zeroing closes nothing (an arc closed to every commodity is reopened); a
            zeroing fraction above 0.5 closes no more than every second arc.

        Raises
        ------
        Nothing.

        Examples
        --------
        >>> [note.field for note in Settings(1, Method.SPREAD, zero_fraction=0.1).notes()]
        ['method', 'zero_fraction']
        """
        found: list[SettingsNote] = []
        if self.num_commodities == 1:
            if self.method is not Method.UNIFORM:
                found.append(SettingsNote("method", f"{self.method.label} changes nothing with 1 commodity: every "
                                                    "method gives it each node's whole amount"))
            if self.zero_fraction is not None:
                found.append(SettingsNote("zero_fraction", "closes nothing with 1 commodity: an arc closed to every "
                                                           "commodity is reopened"))
        fraction = self.zero_fraction
        if fraction is not None and fraction > 0.5 and self.num_commodities != 1:
            if num_arcs is None:
                found.append(SettingsNote("zero_fraction", f"{fraction} acts as 0.5: the pattern closes every "
                                                           "2nd arc at the most"))
            else:
                asked, closed = min(max(1, math.floor(num_arcs * fraction)), num_arcs), zeroing_closes(num_arcs,
                                                                                                      fraction)
                if closed < asked:
                    found.append(SettingsNote("zero_fraction", f"{fraction} asks for {asked} of the {num_arcs} arcs "
                                                               f"per commodity, and the pattern (every 2nd arc) "
                                                               f"closes {closed}: it acts as 0.5"))
        return found

    @property
    def uses_seed(self) -> bool:
        """Whether the seed changes the instance: the uniform split without randomized values
        and without zeroing gives the same instance for every seed."""
        return self.method != Method.UNIFORM or self.randomize_caps or self.randomize_costs

    def generator_arguments(self, seed: int) -> dict[str, Any]:
        """The arguments of :func:`quendix.generate_multi_commodity_data` after the instance, by
        name, in the module's order, for ``seed``.

        Examples
        --------
        >>> list(Settings(3, Method.SPREAD).generator_arguments(7).items())[:3]
        [('num_commodities', 3), ('method', 0), ('randomize_caps', False)]
        """
        return {
            "num_commodities": self.num_commodities,
            "method": int(self.method),
            "randomize_caps": self.randomize_caps,
            "cap_a": self.cap_band[0],
            "cap_b": self.cap_band[1],
            "randomize_costs": self.randomize_costs,
            "cost_a": self.cost_band[0],
            "cost_b": self.cost_band[1],
            "concentration_param": self.concentration,
            "cap_zero": self.zero_fraction is not None,
            "cap_zero_param": self.zero_fraction if self.zero_fraction is not None else GENERATOR_DEFAULTS["cap_zero_param"],
            "seed": seed,
        }

    def generate(self, instance: quendix.NetworkInstance, seed: int) -> quendix.MultiCommodityData:
        """The instance of ``seed``: :func:`quendix.generate_multi_commodity_data` with these settings.

        Parameters
        ----------
        instance
            The single-commodity network.
        seed
            0 to 2^64 - 1.

        Returns
        -------
        quendix.MultiCommodityData

        Raises
        ------
        MemoryError
            When the tables cannot fit; the module's own errors for what it refuses.

        Examples
        --------
        >>> instance = quendix.load_min_instance("examples/netgen_small.min")  # doctest: +SKIP
        >>> Settings(3, Method.SPREAD).generate(instance, 7).num_commodities  # doctest: +SKIP
        3
        """
        return quendix.generate_multi_commodity_data(instance, **self.generator_arguments(seed))

    def generate_and_save(self, instance: quendix.NetworkInstance, seed: int,
                          path: str | os.PathLike[str]) -> quendix.MultiCommodityData:
        """:meth:`generate`, and the data written to ``path`` as
        :func:`quendix.save_multi_commodity_instance` writes it, in one native call: each part of
        the file is written as soon as its rows are generated, so the file is mostly on its way to
        the device when the call returns.

        Raises
        ------
        OSError
            The file cannot be written (it may be left partly written).
        MemoryError
            As :meth:`generate`.

        Examples
        --------
        >>> data = Settings(3, Method.SPREAD).generate_and_save(instance, 7, "k3.mcf")  # doctest: +SKIP
        """
        return _native.generate_and_save(instance, path, *self.generator_arguments(seed).values())
