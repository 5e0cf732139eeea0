"""The one place that chooses how an instance file is written: plain, or with its commodities
checked (and repaired on request)."""

from __future__ import annotations

import functools

from .instance import Writer, write_instance

__all__ = ["writer"]


def writer(check_feasibility: bool, reopen_infeasible: bool, congestion: float | None = None) -> Writer:
    """The function that writes one instance with these options.

    Parameters
    ----------
    check_feasibility
        Test every commodity of the written file alone (needs OR-Tools), and all of them together
        (the congestion LP; needs HiGHS).
    reopen_infeasible
        Reopen closed arcs until every commodity can route its supply.
    congestion
        Scale the joint capacities of every file to this congestion (0 < L <= 1; needs HiGHS).

    Returns
    -------
    Writer
        ``write(instance, settings, seed, path)``: :func:`~quendix_tools.generation.instance.write_instance`
        when none is set; otherwise the checked writer, whose module (and the solvers it
        needs) is imported only then.

    Raises
    ------
    ImportError
        When a check is asked for and OR-Tools is missing.

    Examples
    --------
    >>> writer(check_feasibility=False, reopen_infeasible=False) is write_instance
    True
    """
    if not (check_feasibility or reopen_infeasible or congestion is not None):
        return write_instance
    from .checked import write_instance as write_checked

    return functools.partial(write_checked, reopen_infeasible=reopen_infeasible, joint=check_feasibility,
                             congestion=congestion)
