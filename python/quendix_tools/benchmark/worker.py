"""One benchmark run, in a process of its own: ``python -m quendix_tools.benchmark.worker``.

``solve SOLVER FILE [--time-limit S]`` runs a built-in solver and prints its answer as a JSON
object on the last line of stdout; ``exec -- COMMAND...`` becomes the user's command. Either
first sets the memory limit (``--memory-limit MIB``, RLIMIT_AS), so that it holds for the run
alone and is set before anything is allocated.

``serve`` is a fork server for the built-in solvers: it imports numpy, the package and the
solver libraries once, then reads one request a line on stdin and forks a run for each, in a
session of its own, so that a run costs a fork instead of an interpreter's start-up and those
imports (0.4-0.9 s). It answers on stdout with the run's pid, and when the run ends with its
wait status and resource usage. It stays single-threaded (OPENBLAS_NUM_THREADS=1), so that
forking it is safe, and ends when its stdin closes.

The harness gives each run a session (and process group) of its own, times it, and stops it
at the limit; nothing here can take the harness down.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import select
import signal
import sys
from collections.abc import Sequence
from typing import Any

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


def preload() -> None:
    """Imports what the built-in solvers use, so that every forked run has it at no cost."""
    import importlib

    from . import solvers  # noqa: F401
    from ..flow import lp_model, problem  # noqa: F401

    for name in ("highspy", "scipy.sparse", "ortools.linear_solver.python.model_builder_helper"):
        try:
            importlib.import_module(name)
        except ImportError:
            pass


def _reply(message: dict[str, Any]) -> None:
    data = (json.dumps(message) + "\n").encode()
    while data:
        data = data[os.write(1, data):]


def _run_forked(request: dict[str, Any]) -> None:
    """In the forked child: becomes the run (never returns)."""
    code = 1
    try:
        os.setsid()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        null = os.open(os.devnull, os.O_RDONLY)
        out = os.open(request["stdout"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        err = os.open(request["stderr"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        for source, target in ((null, 0), (out, 1), (err, 2)):
            os.dup2(source, target)
            os.close(source)
        sys.stdout = open(1, "w", closefd=False)
        sys.stderr = open(2, "w", closefd=False)
        limit_memory(request.get("memory_limit"))
        answer = solve(request["solver"], request["path"], request.get("time_limit"))
        print(answer_line({key: value for key, value in answer.items() if value is not None}), flush=True)
        code = 0
    except BaseException:  # noqa: BLE001 - the exit status says it; nothing may return into the server
        pass
    os._exit(code)


def serve() -> int:
    preload()
    pending = b""
    children: set[int] = set()
    while True:
        ready, _, _ = select.select([0], [], [], 0.002 if children else None)
        if ready:
            chunk = os.read(0, 1 << 16)
            if not chunk:
                for child in children:  # the harness is gone: so are its runs
                    try:
                        os.killpg(child, signal.SIGKILL)
                    except OSError:
                        pass
                return 0
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                request = json.loads(line)
                inherited = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                child = os.fork()
                if child == 0:
                    _run_forked(request)
                children.add(child)
                _reply({"pid": child, "inherited": inherited})
        while children:
            child, status, usage = os.wait4(-1, os.WNOHANG)
            if child == 0:
                break
            children.discard(child)
            _reply({"exited": child, "status": status, "maxrss": usage.ru_maxrss})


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
    modes.add_parser("serve")
    args = parser.parse_args(argv)
    if args.mode == "serve":
        return serve()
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
