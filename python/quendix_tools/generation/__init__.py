"""Making instance files: generate one instance, write it safely and describe what was made,
with its commodities checked (and repaired) on request.

Examples
--------
>>> import quendix
>>> from quendix_tools.generation import writer
>>> from quendix_tools.settings import Settings
>>> instance = quendix.load_min_instance("examples/netgen_small.min")  # doctest: +SKIP
>>> write = writer(check_feasibility=False, reopen_infeasible=False)
>>> report = write(instance, Settings(num_commodities=3), 7, "k3.mcf")  # doctest: +SKIP
"""

from __future__ import annotations

import functools

from .instance import InstanceReport, Writer, save_and_describe, write_instance

__all__ = ["InstanceReport", "Writer", "save_and_describe", "write_instance", "writer"]


def writer(check_feasibility: bool, reopen_infeasible: bool) -> Writer:
    """The function that writes one instance with these options.

    Parameters
    ----------
    check_feasibility
        Test every commodity of the written file alone (needs OR-Tools).
    reopen_infeasible
        Reopen closed arcs until every commodity can route its supply.

    Returns
    -------
    Writer
        :func:`write_instance` when neither is set; otherwise the checked writer, whose module
        (and the solvers it needs) is imported only then.
    """
    if not (check_feasibility or reopen_infeasible):
        return write_instance
    from .checked import write_instance as write_checked

    return functools.partial(write_checked, reopen_infeasible=reopen_infeasible)
