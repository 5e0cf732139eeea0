"""Where a key or an array element sits in a TOML text, for messages that point at the line.

``tomllib`` returns plain values without positions, so the position is found again in the
source: the key's line inside its table, then, for an element, a walk over the array's text
that skips strings and comments. This covers what suite files are made of (tables, keys,
arrays, nested arrays); for anything else the key's line, or the table's, is the answer.
"""

from __future__ import annotations

import re
from dataclasses import dataclass

__all__ = ["Position", "locate"]

_TABLE_HEADER = re.compile(r"\s*\[\[?\s*([^\]]+?)\s*\]\]?\s*(#.*)?$")
_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")


@dataclass(frozen=True)
class Position:
    line: int  # 1-based
    column: int  # 1-based

    def __str__(self) -> str:
        return f"{self.line}:{self.column}"


def locate(text: str, table: str, key: str | None = None, indices: tuple[int, ...] = ()) -> Position | None:
    """The position of ``table.key[i][j]...`` in ``text`` (``table`` "" for a key before any
    table): the element's first character, else the key's, else the table header's; None when
    not even the table can be found."""
    lines = text.splitlines(keepends=True)
    offsets = _line_offsets(lines)
    header: Position | None = None
    current: str | None = None
    for number, line in enumerate(lines):
        match = _TABLE_HEADER.match(line)
        if match and line.lstrip().startswith("["):
            current = _dotted(match.group(1))
            if current == table and header is None:
                header = Position(number + 1, line.index("[") + 1)
            continue
        if key is None:
            continue
        if current == (table or None):
            wanted = key
        elif current is None:
            wanted = f"{table}.{key}"  # a dotted key before any table header
        else:
            continue
        column = _key_column(line, wanted)
        if column is None:
            continue
        found = Position(number + 1, column + 1)
        value = offsets[number] + line.index("=", column) + 1
        for index in indices:
            start = _element_start(text, value, index)
            if start is None:
                return found
            found = _position(offsets, start)
            value = start
        return found
    return header


def _dotted(name: str) -> str:
    return ".".join(part.strip().strip("\"'") for part in name.split("."))


def _key_column(line: str, wanted: str) -> int | None:
    """The column where ``wanted = ...`` starts on this line (bare, quoted or dotted key)."""
    stripped = line.lstrip()
    if not stripped or stripped[0] in "#[":
        return None
    left, equals, _ = stripped.partition("=")
    if not equals:
        return None
    if _dotted(left.strip()) != wanted:
        return None
    return len(line) - len(stripped)


def _line_offsets(lines: list[str]) -> list[int]:
    offsets, total = [], 0
    for line in lines:
        offsets.append(total)
        total += len(line)
    return offsets


def _position(offsets: list[int], offset: int) -> Position:
    low, high = 0, len(offsets) - 1
    while low < high:
        middle = (low + high + 1) // 2
        if offsets[middle] <= offset:
            low = middle
        else:
            high = middle - 1
    return Position(low + 1, offset - offsets[low] + 1)


def _skip_blank(text: str, at: int) -> int:
    """The next offset that is neither white space nor inside a comment."""
    while at < len(text):
        char = text[at]
        if char == "#":
            end = text.find("\n", at)
            at = len(text) if end < 0 else end
        elif char.isspace():
            at += 1
        else:
            break
    return at


def _skip_string(text: str, at: int) -> int:
    """The offset just after the string that starts at ``at``."""
    quote = text[at]
    if text.startswith(quote * 3, at):
        end = at + 3
        while True:
            end = text.find(quote * 3, end)
            if end < 0:
                return len(text)
            if quote == '"' and _escaped(text, end):
                end += 1
                continue
            end += 3
            while end < len(text) and text[end] == quote:  # up to two quotes may end the content
                end += 1
            return end
    end = at + 1
    while end < len(text) and text[end] != "\n":
        if text[end] == quote and not (quote == '"' and _escaped(text, end)):
            return end + 1
        end += 1
    return end


def _escaped(text: str, at: int) -> bool:
    backslashes = 0
    while at - backslashes - 1 >= 0 and text[at - backslashes - 1] == "\\":
        backslashes += 1
    return backslashes % 2 == 1


def _element_start(text: str, value: int, index: int) -> int | None:
    """The offset of element ``index`` of the array whose value starts at or after ``value``."""
    at = _skip_blank(text, value)
    if at >= len(text) or text[at] != "[":
        return None
    depth, element = 0, 0
    at += 1
    at = _skip_blank(text, at)
    if element == index and at < len(text) and text[at] != "]":
        return at
    while at < len(text):
        char = text[at]
        if char in "\"'":
            at = _skip_string(text, at)
            continue
        if char == "#":
            at = _skip_blank(text, at)
            continue
        if char in "[{":
            depth += 1
        elif char in "]}":
            if depth == 0:
                return None
            depth -= 1
        elif char == "," and depth == 0:
            element += 1
            at = _skip_blank(text, at + 1)
            if element == index:
                return at if at < len(text) and text[at] != "]" else None
            continue
        at += 1
    return None
