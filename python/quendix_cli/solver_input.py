"""The multi-commodity file that export, solve and check work on."""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager

import quendix
from quendix_tools.flow import problem as flow_problem
from quendix_tools.flow.problem import FlowProblem

from .errors import CliError, reported_as
from .files import MULTI_COMMODITY, Input, load_multi_commodity, opened_input


@contextmanager
def opened_instance(name: str, command: str) -> Iterator[tuple[Input, quendix.ParsedMulticommodityInstance]]:
    """The input and its record; a pipe is read once into a copy that lasts the block."""
    with opened_input(name, command) as source:
        if source.kind != MULTI_COMMODITY:
            raise CliError(f"{name} is a single-commodity .min file; {command} needs a multi-commodity file "
                           f"(make one with quendix generate)")
        yield source, load_multi_commodity(source)


def problem_of(source: Input, record: quendix.ParsedMulticommodityInstance) -> FlowProblem:
    with reported_as(f"cannot load {source.name}"):
        return flow_problem.from_parsed(source.path, record)


def load_problem(name: str, command: str) -> FlowProblem:
    with opened_instance(name, command) as (source, record):
        return problem_of(source, record)
