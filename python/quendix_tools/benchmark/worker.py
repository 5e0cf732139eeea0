"""One benchmark run, in a process of its own: ``python -m quendix_tools.benchmark.worker``.

``solve SOLVER FILE [--time-limit S]`` runs a built-in solver and prints its answer as a JSON
object on the last line of stdout; ``exec -- COMMAND...`` becomes the user's command. Either
first sets the memory limit (``--memory-limit MIB``, RLIMIT_AS), so that it holds for the run
alone and is set before anything is allocated.

The harness gives this process a session (and process group) of its own, times it, and stops
it at the limit; nothing here can take the harness down.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import sys
from collections.abc import Sequence

# A line the harness reads when the worker itself could not start the run.
EXEC_FAILED = 127


def limit_memory(mebibytes: int | None) -> None:
    if mebibytes is not None:
        size = mebibytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))


def answer_line(answer: dict[str, object]) -> str:
    return json.dumps(answer, allow_nan=False)


def solve(solver_name: str, path: str, time_limit: float | None) -> dict[str, object]:
    from . import solvers

    try:
        from ..flow import problem as flow_problem

        problem = flow_problem.load(path)
        return solvers.BUILTIN[solver_name].run(problem, time_limit).as_dict()
    except MemoryError:
        return {"status": solvers.MEMORY_LIMIT, "message": "out of memory"}
    except BaseException as exc:  # noqa: BLE001 - the extension's internal errors derive from BaseException
        if isinstance(exc, KeyboardInterrupt):
            raise
        text = " ".join(str(exc).split()) or type(exc).__name__
        status = solvers.MEMORY_LIMIT if "bad_alloc" in text or "memory" in text.lower() else solvers.ERROR
        return {"status": status, "message": text[:500]}


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quendix_tools.benchmark.worker")
    parser.add_argument("--memory-limit", type=int, metavar="MIB")
    modes = parser.add_subparsers(dest="mode", required=True)
    one = modes.add_parser("solve")
    one.add_argument("solver")
    one.add_argument("path")
    one.add_argument("--time-limit", type=float)
    command = modes.add_parser("exec")
    command.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    limit_memory(args.memory_limit)
    if args.mode == "exec":
        words = args.command[1:] if args.command[:1] == ["--"] else args.command
        sys.stdout.flush()
        try:
            os.execvp(words[0], words)
        except OSError as exc:
            print(answer_line({"status": "error", "message": f"cannot run {words[0]}: {exc.strerror or exc}"}))
            return EXEC_FAILED
    answer = solve(args.solver, args.path, args.time_limit)
    sys.stdout.flush()
    print(answer_line({key: value for key, value in answer.items() if value is not None}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
