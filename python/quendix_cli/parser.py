"""The top-level parser's own parts: its one-line usage errors and ``--version``."""

from __future__ import annotations

import argparse
from collections.abc import Sequence
from typing import Any, Final, NoReturn

PROGRAM: Final = "quendix"
USAGE_ERROR: Final = 2


class OneLineParser(argparse.ArgumentParser):
    """Reports a usage error in one line instead of the usage text followed by the error."""

    def error(self, message: str) -> NoReturn:
        # Every error line starts "quendix: error:", as the commands' own errors do.
        self.exit(USAGE_ERROR, f"{PROGRAM}: error: {message} (see {self.prog} --help)\n")


class VersionAction(argparse.Action):
    """Prints the installed version; looked up only when asked, to keep start-up quick."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, help="print the version and exit")

    def __call__(self, parser: argparse.ArgumentParser, *_: Any) -> None:
        from quendix_tools.about import version

        parser.exit(0, f"{PROGRAM} {version()}\n")
