"""Loading the multi-commodity file that export, solve and check work on."""

from __future__ import annotations

from quendix_tools import flow_problem
from quendix_tools.flow_problem import FlowProblem

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, file_kind


def load_problem(path: str, command: str) -> FlowProblem:
    if file_kind(path) != MULTI_COMMODITY:
        raise CliError(f"{path} is a single-commodity .min file; {command} needs a multi-commodity file "
                       f"(make one with quendix generate)")
    with reported_as(f"cannot load {path}"):
        return flow_problem.load(path)
