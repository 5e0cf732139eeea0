"""Fails when a native source includes a header of a layer above its own.

The layers, lowest first, as CMakeLists.txt lists them: a file may include
headers of its own folder and of the folders before it.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

LAYERS = ["base", "chunked", "records", "random", "utils", "logic/generator", "", "companion"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path: str) -> int:
    """The index in LAYERS of the folder holding `path` (relative to src)."""
    folder = path.rsplit("/", 1)[0] if "/" in path else ""
    if folder not in LAYERS:
        raise SystemExit(f"src/{path}: folder {folder!r} has no place in the layer order")
    return LAYERS.index(folder)


def upward_includes(src: Path) -> list[str]:
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        path = file.relative_to(src).as_posix()
        own = layer_of(path)
        for included in INCLUDE.findall(file.read_text()):
            if not (src / included).is_file():
                faults.append(f"src/{path}: includes {included}, which is not under src/")
            elif layer_of(included) > own:
                faults.append(f"src/{path}: includes {included}, a layer above its own")
    return faults


def main() -> int:
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    faults = upward_includes(src)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
