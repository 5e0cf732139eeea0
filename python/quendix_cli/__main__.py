"""Entry point of the `quendix` command (also `python -m quendix_cli`)."""

from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Sequence
from typing import Any, Final, NoReturn

from .errors import CliError

PROGRAM = "quendix"
USAGE_ERROR = 2

# Every command: its module and the function of that module that adds its parser. A module is
# imported only for its own command (or for the list of every command), so that a command does
# not wait for the imports of the others (solvers, TOML, exports: about 0.1 s).
COMMANDS: Final = {
    "generate": ("generate", "add_parser"),
    "info": ("info", "add_parser"),
    "plot": ("plot", "add_parser"),
    "export": ("export", "add_parser"),
    "solve": ("solve", "add_parser"),
    "check": ("check", "add_parser"),
    "coupling": ("coupling", "add_parser"),
    "tighten": ("tighten", "add_parser"),
    "suite": ("suite", "add_parser"),
    "verify": ("suite", "add_verify_parser"),
    "bench": ("bench", "add_parser"),
    "import": ("import_", "add_parser"),
}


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


def build_parser(command: str | None = None) -> argparse.ArgumentParser:
    """The parser of every command, or of ``command`` alone."""
    parser = OneLineParser(
        prog=PROGRAM,
        description="Generate, inspect and plot multi-commodity min-cost-flow instances made from DIMACS .min files.",
    )
    parser.add_argument("--version", action=VersionAction)
    commands = parser.add_subparsers(title="commands", metavar="COMMAND", required=True)
    for name, (module, add_parser) in COMMANDS.items():
        if command is None or name == command:
            getattr(importlib.import_module(f".{module}", __package__), add_parser)(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    # numpy's OpenBLAS starts a thread per core as it loads (30-60 ms of a 0.2 s start-up, and
    # as long again at exit); no command does dense linear algebra. A value the user set stays.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    arguments = sys.argv[1:] if argv is None else list(argv)
    early = _read_early(arguments)
    args = build_parser(arguments[0] if arguments and arguments[0] in COMMANDS else None).parse_args(arguments)
    if early is not None:
        args.ahead = early
    try:
        status = args.run(args)
    except CliError as exc:
        print(f"{PROGRAM}: error: {exc}", file=sys.stderr)
        if exc.hint:
            print(f"{PROGRAM}: hint: {exc.hint}", file=sys.stderr)
        return USAGE_ERROR
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError as exc:
        if _stdout_open():
            # Another pipe broke (a helper process gone): that is a failure to report.
            print(f"{PROGRAM}: error: {exc}", file=sys.stderr)
            return 1
        # The reader went away (`quendix info x | head`): stay quiet like other
        # tools, and keep the interpreter's final flush from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return status or 0


# Commands whose process ends at once when they are done (see :func:`program`): everything they
# write is complete and closed when ``main`` returns, and no thread of theirs is left with work.
QUICK_EXIT: Final = frozenset({"generate", "info"})


def program() -> NoReturn:
    """The ``quendix`` program: :func:`main`, then the end of the process.

    After ``generate`` or ``info`` the process ends without tearing the interpreter down: the
    loaded network and the generated tables (several hundred MB each on a large file) would
    otherwise be freed page by page before the process could end, about a third of a second,
    and a reader thread a refusal left running would meet a finalizing interpreter. Their
    output files are complete and renamed by then; only the standard streams are flushed.
    """
    quick = bool(sys.argv[1:2]) and sys.argv[1] in QUICK_EXIT
    try:
        status = main()
    except SystemExit as exc:
        # A usage error or --help: argparse has printed its text. A file read ahead may still be
        # on its thread, which the interpreter's teardown must not meet.
        if not quick or not (exc.code is None or isinstance(exc.code, int)):
            raise
        status = exc.code or 0
    if quick:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        except BaseException:  # noqa: BLE001 - the ordinary exit then reports it as it always has
            sys.exit(status)
        os._exit(status)
    sys.exit(status)


def _read_early(arguments: list[str]) -> Any:
    """For ``info``, the read of its file started before anything else (see ``info.read_early``);
    None for every other command."""
    if not arguments or arguments[0] != "info":
        return None
    from .info import read_early

    return read_early(arguments[1:])


def _stdout_open() -> bool:
    """Whether standard output still has a reader."""
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        return False
    return True


if __name__ == "__main__":
    program()
