"""What a run of instances needs before it starts: memory for each instance's tables, and disk
for all of its files; refused at once when it cannot fit, rather than after minutes of work."""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass
from pathlib import Path
from typing import Final

import numpy as np

from ..arrays import NetworkArrays
from ..messages import format_bytes
from ..settings import Method, Settings
from .errors import RoomError

__all__ = ["Room", "room_needed", "check_room", "available_memory"]

# The generator keeps a capacity and a cost for every (arc, commodity) while it works, whether or
# not they vary (8 bytes each), and 8 bytes per (row, commodity) of the split.
_ARC_BYTES_PER_COMMODITY: Final = 16
_ROW_BYTES_PER_COMMODITY: Final = 8
# The fewest bytes a value takes in the written file ("0 "), and an arc line without them
# ("a 1 2 0 1 ").
_FILE_BYTES_PER_VALUE: Final = 2
_FILE_BYTES_PER_ARC: Final = 10


@dataclass(frozen=True)
class Room:
    """What one generated instance needs: at least ``memory`` bytes while it is made, and at
    least ``file`` bytes of file."""

    memory: int
    file: int


def room_needed(net: NetworkArrays, settings: Settings) -> Room:
    """What one instance takes, from the counts alone (nothing is allocated).

    Parameters
    ----------
    net
        The input's arrays.
    settings
        The settings it is made with.

    Returns
    -------
    Room
        Memory: K x (16 bytes per arc + 8 per split row), the rows being the nodes with a
        supply (every listed node for the uniform split). File: a lower bound, two bytes per
        written value and ten per arc line.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> import quendix
    >>> from quendix_tools.arrays import network_arrays
    >>> net = network_arrays(quendix.load_min_instance("examples/netgen_small.min"))  # doctest: +SKIP
    >>> room_needed(net, Settings(10_000_000, Method.SPREAD)).memory  # doctest: +SKIP
    28800000000
    """
    k = settings.num_commodities
    arcs = int(net.tail.size)
    rows = int(net.supply_nodes.size if settings.method is Method.UNIFORM else np.count_nonzero(net.supplies))
    varying = int(settings.randomize_caps or settings.zero_fraction is not None) + int(settings.randomize_costs)
    values = k * (rows + varying * arcs) + (2 - varying) * arcs
    return Room(memory=k * (_ARC_BYTES_PER_COMMODITY * arcs + _ROW_BYTES_PER_COMMODITY * rows),
                file=values * _FILE_BYTES_PER_VALUE + arcs * _FILE_BYTES_PER_ARC)


def check_room(room: Room, files: int, folder: str | os.PathLike[str], memory: int | None) -> None:
    """Refuses a run whose one instance cannot fit in ``memory``, or whose ``files`` files
    together cannot fit in ``folder``'s free space.

    Parameters
    ----------
    room
        What one instance needs (:func:`room_needed`).
    files
        How many files the run writes.
    folder
        Where they go.
    memory
        The memory available (:func:`available_memory`); None when unknown (not checked).

    Returns
    -------
    None

    Raises
    ------
    RoomError
        One line, with what is needed and what there is.

    Examples
    --------
    >>> check_room(Room(memory=10, file=10), files=3, folder=".", memory=9)
    Traceback (most recent call last):
    ...
    quendix_tools.generation.errors.RoomError: the instance would need at least 10 bytes of memory, and 9 bytes is available
    """
    if memory is not None and room.memory > memory:
        raise RoomError(f"the instance would need at least {format_bytes(room.memory)} of memory, and "
                        f"{format_bytes(memory)} is available", "use fewer commodities or a smaller network")
    free = shutil.disk_usage(Path(folder)).free
    total = room.file * files
    if total > free:
        each = f" ({files} files of at least {format_bytes(room.file)})" if files > 1 else ""
        raise RoomError(f"the run would write at least {format_bytes(total)}{each}, and {folder} has "
                        f"{format_bytes(free)} free", "use fewer seeds or commodities, or write elsewhere")


def available_memory() -> int | None:
    """The memory the system could give a new allocation now (MemAvailable), if known.

    Returns
    -------
    int or None
        Bytes; the physical memory where MemAvailable cannot be read; None when neither can.

    Raises
    ------
    Nothing.

    Examples
    --------
    >>> available_memory() > 0  # doctest: +SKIP
    True
    """
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return None
