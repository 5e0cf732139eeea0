"""What a multi-commodity instance is made with: the split method and the generator's settings.

The defaults are the ``quendix`` module's own: they are read from the signature of
:func:`quendix.generate_multi_commodity_data`, so they are written down in one place only.
"""

from __future__ import annotations

import enum
import inspect
from dataclasses import dataclass
from typing import Any, Final

import quendix

__all__ = ["Method", "Settings", "GENERATOR_DEFAULTS"]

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
        for method in cls:
            if method.label == label:
                return method
        raise ValueError(f"unknown method {label!r}; choose from {', '.join(m.label for m in cls)}")


@dataclass(frozen=True)
class Settings:
    """Everything that makes an instance but the seed."""

    num_commodities: int
    method: Method
    randomize_caps: bool = GENERATOR_DEFAULTS["randomize_caps"]
    cap_band: tuple[float, float] = (GENERATOR_DEFAULTS["cap_a"], GENERATOR_DEFAULTS["cap_b"])
    randomize_costs: bool = GENERATOR_DEFAULTS["randomize_costs"]
    cost_band: tuple[float, float] = (GENERATOR_DEFAULTS["cost_a"], GENERATOR_DEFAULTS["cost_b"])
    concentration: float = GENERATOR_DEFAULTS["concentration_param"]
    zero_fraction: float | None = None

    @property
    def uses_seed(self) -> bool:
        """Whether the seed changes the instance: the uniform split without randomized values
        and without zeroing gives the same instance for every seed."""
        return self.method != Method.UNIFORM or self.randomize_caps or self.randomize_costs

    def generate(self, instance: quendix.NetworkInstance, seed: int) -> quendix.MultiCommodityData:
        return quendix.generate_multi_commodity_data(
            instance,
            self.num_commodities,
            int(self.method),
            randomize_caps=self.randomize_caps,
            cap_a=self.cap_band[0],
            cap_b=self.cap_band[1],
            randomize_costs=self.randomize_costs,
            cost_a=self.cost_band[0],
            cost_b=self.cost_band[1],
            concentration_param=self.concentration,
            cap_zero=self.zero_fraction is not None,
            cap_zero_param=self.zero_fraction if self.zero_fraction is not None else GENERATOR_DEFAULTS["cap_zero_param"],
            seed=seed,
        )
