"""Making instance files: generate one instance, write it safely and describe what was made,
with its commodities checked (and repaired) on request; and runs of many seeds.

Modules: ``instance`` (one plain instance file), ``checked`` (checked and repaired),
``writers`` (the choice between them: :func:`writer`), ``batch`` (a run of `quendix generate`:
seeds, room, input checks), ``jobs`` (job counts the machine allows, a runner that keeps task
order), ``room`` (memory and disk a run needs), ``errors``.

Examples
--------
>>> import quendix
>>> from quendix_tools.generation import writer
>>> from quendix_tools.settings import Method, Settings
>>> instance = quendix.load_min_instance("examples/netgen_small.min")  # doctest: +SKIP
>>> write = writer(check_feasibility=False, reopen_infeasible=False)
>>> report = write(instance, Settings(3, Method.SPREAD), 7, "k3.mcf")  # doctest: +SKIP
"""

from __future__ import annotations

from .instance import InstanceReport, Writer, save_and_describe, write_instance
from .writers import writer

__all__ = ["InstanceReport", "Writer", "save_and_describe", "write_instance", "writer"]
