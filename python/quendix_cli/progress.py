"""The progress bar of the commands that make many files: on stderr while it is a terminal, with
lines printed above it without breaking it. tqdm is imported only when there is a bar to draw:
its import alone takes 20-30 ms."""

from __future__ import annotations

import sys
from typing import Any, TextIO

__all__ = ["ProgressBar"]


class ProgressBar:
    """A bar over ``total`` things (drawn from 2 on, on a terminal), starting at ``initial``.

    Examples
    --------
    >>> import io
    >>> with ProgressBar(3, "instance") as bar:  # no terminal here: lines only
    ...     bar.print("made one", sys.stdout)
    ...     bar.advance()
    made one
    """

    def __init__(self, total: int, unit: str, initial: int = 0) -> None:
        self._bar: Any = None
        if total >= 2 and sys.stderr.isatty():
            from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

            self._bar = tqdm(total=total, initial=initial, unit=unit, file=sys.stderr, dynamic_ncols=True)

    def print(self, line: str, file: TextIO) -> None:
        """Prints ``line`` to ``file`` above the bar."""
        if self._bar is None:
            print(line, file=file, flush=True)
        else:
            self._bar.write(line, file=file)

    def advance(self) -> None:
        """One more thing done; the bar closes when all are."""
        if self._bar is not None:
            self._bar.update()
            if self._bar.n >= self._bar.total:
                self.close()

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self) -> ProgressBar:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()
