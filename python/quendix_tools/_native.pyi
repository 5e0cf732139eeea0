import os
from collections.abc import Sequence
from typing import Any, NoReturn

import quendix

class InternalError(BaseException):
    """The type both quendix and quendix_tools raise when a precondition inside native work is
    violated (the very type quendix raises; its name is quendix.InternalError)."""

class TableBuffer:
    """Read-only 64-bit integer values of a quendix record (buffer protocol, format 'q')."""

def network_tables(instance: quendix.NetworkInstance, /) -> dict[str, Any]: ...
def commodity_tables(
    record: quendix.MultiCommodityData | quendix.ParsedMulticommodityInstance, /
) -> dict[str, Any]: ...
def arc_index(record: quendix.MultiCommodityData | quendix.ParsedMulticommodityInstance, /) -> TableBuffer: ...
def heterogeneity(
    record: quendix.MultiCommodityData | quendix.ParsedMulticommodityInstance,
    instance: quendix.NetworkInstance | None = None,
    /,
) -> float: ...
def survey_lines(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> dict[str, Any]: ...
def count_at_most_zero(table: Any, /) -> list[int]: ...
def render_rows(parts: Sequence[bytes | Any], /) -> bytes: ...
def raise_internal_error(message: str, /) -> NoReturn: ...
