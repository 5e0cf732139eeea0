"""What is installed: the package version, without importing importlib.metadata (which costs
tens of milliseconds at every start of the command line) or pathlib (10 to 30 ms; nothing else
that ``quendix info`` imports needs it)."""

from __future__ import annotations

import os
from functools import cache

import quendix

__all__ = ["version"]


@cache
def version() -> str:
    """The installed version of the quendix distribution."""
    folder = os.path.dirname(quendix.__file__)
    for name in os.listdir(folder):
        if not (name.startswith("quendix-") and name.endswith(".dist-info")):
            continue
        try:
            lines = open(os.path.join(folder, name, "METADATA"), encoding="utf-8")
        except FileNotFoundError:
            continue
        with lines:
            for line in lines:
                if line.startswith("Version:"):
                    return line.split(":", 1)[1].strip()
    from importlib.metadata import version as installed

    return installed("quendix")
