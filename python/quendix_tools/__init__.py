"""Tools around the ``quendix`` records: numpy arrays of the records, safe file output, and
the work behind the ``quendix`` command line.

Subpackages by capability: :mod:`~quendix_tools.export` (the solver formats),
:mod:`~quendix_tools.flow` (flow problems as arrays, the LP, feasibility, repair, solving),
:mod:`~quendix_tools.suite` (families of instances) and :mod:`~quendix_tools.generation`
(making instance files). Small shared modules stay flat: ``arrays``, ``settings``, ``seeds``,
``stats``, ``atomic``, ``file_kind``, ``survey``, ``about``.

Examples
--------
>>> import quendix
>>> from quendix_tools.arrays import network_arrays
>>> arrays = network_arrays(quendix.load_min_instance("examples/netgen_small.min"))  # doctest: +SKIP
>>> arrays.up.flags.writeable  # doctest: +SKIP
False
>>> from quendix_tools import InternalError
>>> try:
...     quendix.split_supplies_uniform({1: 1}, 0)
... except InternalError:
...     print("caught")
caught
"""

from __future__ import annotations

import importlib
from types import ModuleType

# The exception the ``quendix`` module raises for a violated precondition inside its work. It
# derives from BaseException (``except Exception`` does not hide it) and is not in the module's
# namespace; catch it by this name.
from ._native import InternalError

# Modules that moved into the subpackages, still reachable under their old names.
_MOVED = {
    "flow_problem": "quendix_tools.flow.problem",
    "feasibility": "quendix_tools.flow.feasibility",
    "repair": "quendix_tools.flow.repair",
    "solve": "quendix_tools.flow.solve",
    "lp_model": "quendix_tools.flow.lp_model",
    "lower_bounds": "quendix_tools.flow.lower_bounds",
}

__all__ = ["InternalError", "export", "flow", "generation", "suite"]
_SUBPACKAGES = ("export", "flow", "generation", "suite")


def __getattr__(name: str) -> ModuleType:
    if name in _MOVED:
        return importlib.import_module(_MOVED[name])
    if name in _SUBPACKAGES:
        return importlib.import_module(f"quendix_tools.{name}")
    raise AttributeError(f"module 'quendix_tools' has no attribute {name!r}")
