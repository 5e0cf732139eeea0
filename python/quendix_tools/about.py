"""What is installed: the package version, without importing importlib.metadata (which costs
tens of milliseconds at every start of the command line)."""

from __future__ import annotations

from functools import cache
from pathlib import Path

import quendix

__all__ = ["version"]


@cache
def version() -> str:
    """The installed version of the quendix distribution."""
    for metadata in Path(quendix.__file__).parent.glob("quendix-*.dist-info/METADATA"):
        with metadata.open(encoding="utf-8") as lines:
            for line in lines:
                if line.startswith("Version:"):
                    return line.split(":", 1)[1].strip()
    from importlib.metadata import version as installed

    return installed("quendix")
