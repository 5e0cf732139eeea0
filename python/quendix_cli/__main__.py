"""Entry point of the `quendix` command (also `python -m quendix_cli`)."""

from __future__ import annotations

import importlib
import os
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Final, NoReturn

if TYPE_CHECKING:
    import argparse

    from .read_ahead import ReadAhead

# The parser (argparse, about 15 ms) and the commands' modules are imported once a command's
# file is being read (see _read_early), not before.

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

# Commands whose one file is read from the start, before the parser is built: each command's
# switches and its options that take a value. Arguments that are anything else (help, an
# abbreviated option, a second name) leave the read to the command; so does a file of a kind no
# reader reads. The command takes the read only for the same path and kind.
EARLY_READS: Final = {"info": (frozenset({"--json"}), frozenset({"--commodities"}))}


def build_parser(command: str | None = None) -> argparse.ArgumentParser:
    """The parser of every command, or of ``command`` alone."""
    from .parser import PROGRAM, OneLineParser, VersionAction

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
    from .errors import CliError
    from .parser import PROGRAM, USAGE_ERROR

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


def _read_early(arguments: Sequence[str]) -> ReadAhead | None:
    """The read of the one file of a command of EARLY_READS, started; None when there is none."""
    if not arguments or arguments[0] not in EARLY_READS:
        return None
    switches, valued = EARLY_READS[arguments[0]]
    names = []
    tokens = iter(arguments[1:])
    for token in tokens:
        option, equals, _ = token.partition("=")
        if token in switches or (equals and option in valued):
            continue
        if token in valued:
            next(tokens, None)
            continue
        if token.startswith("-"):
            return None
        names.append(token)
    if len(names) != 1:
        return None
    from .read_ahead import read_ahead_peeked

    return read_ahead_peeked(names[0])


def _stdout_open() -> bool:
    """Whether standard output still has a reader."""
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        return False
    return True


if __name__ == "__main__":
    program()
