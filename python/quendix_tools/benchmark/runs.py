"""One run of a solver on one instance, isolated: a child process in a session of its own,
stopped at the time limit, limited in memory, whatever it does.

The child is started through the worker (``python -m quendix_tools.benchmark.worker``), which
sets RLIMIT_AS for itself and then solves or becomes the user's command. At the time limit its
whole process group gets SIGTERM, and SIGKILL :data:`GRACE_SECONDS` later. Its exit is collected
with ``wait4``, which also gives its peak resident memory.
"""

from __future__ import annotations

import atexit
import contextlib
import json
import math
import os
import select
import resource
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any, Final

from . import solvers
from .solvers import ERROR, MEMORY_LIMIT, OPTIMAL, STATUSES, TIME_LIMIT

_PRLIMIT: Final = shutil.which("prlimit")
# Seconds between SIGTERM and SIGKILL at the time limit.
GRACE_SECONDS: Final = 2.0
# How often a running child is looked at.
_POLL_SECONDS: Final = 0.005
_MAX_POLL_SECONDS: Final = 0.05
# Bytes of a run's stderr kept for its message.
_STDERR_TAIL: Final = 2000
# Words in a failed command's stderr that say it ran out of memory.
_MEMORY_WORDS: Final = ("out of memory", "bad_alloc", "memoryerror", "cannot allocate", "memory exhausted")


# The process groups of the runs in progress, for stop_every_run.
_running: set[int] = set()
_running_lock = threading.Lock()


def stop_every_run() -> None:
    """Kills the process group of every run in progress (the harness is stopping)."""
    with _running_lock:
        groups = list(_running)
    for group in groups:
        _kill_group(group, signal.SIGKILL)


@dataclass(frozen=True)
class RunSpec:
    """What one run does: a built-in ``solver`` on ``path``, or the user's ``command`` (already
    split, placeholders replaced)."""

    solver: str
    path: str
    command: tuple[str, ...] | None = None
    time_limit: float | None = None
    memory_limit: int | None = None  # MiB

    def argv(self) -> list[str]:
        worker = [sys.executable, "-m", "quendix_tools.benchmark.worker"]
        if self.memory_limit is not None:
            worker += ["--memory-limit", str(self.memory_limit)]
        if self.command is not None:
            # util-linux's prlimit sets the limit and becomes the command, as the worker would,
            # without the interpreter's start-up time and memory counted in the run's figures.
            if self.memory_limit is None:
                return list(self.command)
            if _PRLIMIT is not None:
                return [_PRLIMIT, f"--as={self.memory_limit << 20}", "--", *self.command]
            return [*worker, "exec", "--", *self.command]
        run = [*worker, "solve", self.solver, self.path]
        if self.time_limit is not None:
            run += ["--time-limit", repr(self.time_limit)]
        return run


@dataclass
class RunOutcome:
    status: str
    objective: float | None = None
    bound: float | None = None
    seconds: float = 0.0
    iterations: int | None = None
    peak_mib: float | None = None
    message: str | None = None
    extra: dict[str, Any] = field(default_factory=dict)

    def row(self) -> dict[str, Any]:
        return {"status": self.status, "objective": self.objective, "bound": self.bound,
                "seconds": round(self.seconds, 6), "iterations": self.iterations,
                "peak_mib": None if self.peak_mib is None else round(self.peak_mib, 1), "message": self.message}


def run(spec: RunSpec, scratch: str | None = None) -> RunOutcome:
    """Runs ``spec`` in a child process and says how it ended; never raises for what the child does.

    A built-in solver's run is forked from this thread's fork server (see worker), a user's
    command is started as it is; either gets a session of its own."""
    with tempfile.TemporaryDirectory(prefix="quendix-run-", dir=scratch) as folder:
        out_path, err_path = os.path.join(folder, "stdout"), os.path.join(folder, "stderr")
        if spec.command is None:
            ended = _forked(spec, out_path, err_path)
        else:
            ended = _started(spec, out_path, err_path, folder)
        if isinstance(ended, RunOutcome):
            return ended
        status, maxrss, stopped, polled, wall, inherited, pid = ended
        _kill_group(pid, signal.SIGKILL)  # what the run left behind in its group
        stdout = _last_line(out_path)
        stderr = _tail(err_path)
    outcome = _judge(spec, status, stdout, stderr, stopped, wall)
    outcome.peak_mib = _peak_mib(maxrss, polled, inherited)
    return outcome


_Ended = tuple[int, int | None, bool, int, float, int, int]


def _started(spec: RunSpec, out_path: str, err_path: str, folder: str) -> _Ended | RunOutcome:
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        inherited = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        started = time.monotonic()
        try:
            child = subprocess.Popen(spec.argv(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     start_new_session=True, cwd=folder)
        except OSError as exc:
            return RunOutcome(ERROR, message=f"cannot run {spec.argv()[0]}: {exc.strerror or exc}")

        def reap() -> tuple[int, int] | None:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid != child.pid:
                return None
            child.returncode = os.waitstatus_to_exitcode(status)
            return status, usage.ru_maxrss

        def reap_now() -> None:
            os.waitpid(child.pid, 0)
            child.returncode = -signal.SIGKILL

        status, maxrss, stopped, polled = _supervise(child.pid, started, spec.time_limit, reap, reap_now)
        return status, maxrss, stopped, polled, time.monotonic() - started, inherited, child.pid


def _forked(spec: RunSpec, out_path: str, err_path: str) -> _Ended | RunOutcome:
    server = _fork_server()
    request = {"solver": spec.solver, "path": spec.path, "time_limit": spec.time_limit,
               "memory_limit": spec.memory_limit, "stdout": out_path, "stderr": err_path}
    try:
        pid, inherited = server.start(request)
    except _ServerLost as exc:
        return RunOutcome(ERROR, message=f"the fork server failed: {exc}")
    # From the fork on: a server's start (its imports, once per thread) is not the run's time.
    started = time.monotonic()
    try:
        status, maxrss, stopped, polled = _supervise(pid, started, spec.time_limit, lambda: server.ended(pid),
                                                     lambda: server.wait_ended(pid))
    except _ServerLost as exc:
        _kill_group(pid, signal.SIGKILL)
        return RunOutcome(ERROR, seconds=time.monotonic() - started, message=f"the fork server failed: {exc}")
    return status, maxrss, stopped, polled, time.monotonic() - started, inherited, pid


class _ServerLost(RuntimeError):
    pass


class _ForkServer:
    """The client of a ``worker serve`` process: one per harness thread, one run at a time."""

    def __init__(self) -> None:
        environment = dict(os.environ, OPENBLAS_NUM_THREADS="1")
        self._process = subprocess.Popen([sys.executable, "-m", "quendix_tools.benchmark.worker", "serve"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         start_new_session=True, env=environment)
        self._buffer = b""
        self._exits: dict[int, tuple[int, int]] = {}

    def alive(self) -> bool:
        return self._process.poll() is None

    def start(self, request: dict[str, Any]) -> tuple[int, int]:
        assert self._process.stdin is not None
        try:
            self._process.stdin.write((json.dumps(request) + "\n").encode())
            self._process.stdin.flush()
        except OSError as exc:
            raise _ServerLost(str(exc)) from None
        while True:
            message = self._message(_SERVER_START_SECONDS)
            if message is None:
                raise _ServerLost(f"no answer in {_SERVER_START_SECONDS:.0f} s")
            if "pid" in message:
                return int(message["pid"]), int(message["inherited"])
            self._exits[int(message["exited"])] = (int(message["status"]), int(message["maxrss"]))

    def ended(self, pid: int) -> tuple[int, int] | None:
        while pid not in self._exits:
            message = self._message(0.0)
            if message is None:
                return None
            if "exited" in message:
                self._exits[int(message["exited"])] = (int(message["status"]), int(message["maxrss"]))
        return self._exits.pop(pid)

    def wait_ended(self, pid: int) -> None:
        deadline = time.monotonic() + _SERVER_START_SECONDS
        while self.ended(pid) is None and time.monotonic() < deadline:
            time.sleep(_POLL_SECONDS)

    def _message(self, timeout: float) -> dict[str, Any] | None:
        assert self._process.stdout is not None
        stream = self._process.stdout.fileno()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = os.read(stream, 1 << 16)
            if not chunk:
                raise _ServerLost("it ended")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        message: dict[str, Any] = json.loads(line)
        return message

    def close(self) -> None:
        if self._process.stdin is not None:
            with contextlib.suppress(OSError):
                self._process.stdin.close()
        try:
            self._process.wait(5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


# Seconds a fork server may take to start (its imports) and to answer.
_SERVER_START_SECONDS: Final = 120.0
_servers = threading.local()
_every_server: list[_ForkServer] = []
_servers_lock = threading.Lock()


def _fork_server() -> _ForkServer:
    server: _ForkServer | None = getattr(_servers, "server", None)
    if server is None or not server.alive():
        server = _ForkServer()
        _servers.server = server
        with _servers_lock:
            if not _every_server:
                atexit.register(close_fork_servers)
            _every_server.append(server)
    return server


def close_fork_servers() -> None:
    """Ends every fork server of this process (they also end when it does)."""
    with _servers_lock:
        servers = list(_every_server)
        _every_server.clear()
    for server in servers:
        server.close()


def _peak_mib(maxrss: int | None, polled: int, inherited: int) -> float | None:
    """The run's peak resident memory in MiB. Linux carries the parent's high-water mark into a
    child across fork and exec, so wait4's figure is the run's own only when it exceeds what
    the parent had when it started the run; otherwise the largest VmHWM read while it ran."""
    if maxrss is not None and maxrss > inherited:
        return float(maxrss / 1024)
    return polled / 1024 if polled else None


def _high_water_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status", "rb") as stream:
            for line in stream:
                if line.startswith(b"VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def _supervise(pid: int, started: float, time_limit: float | None, reap: Callable[[], tuple[int, int] | None],
               reap_now: Callable[[], None]) -> tuple[int, int | None, bool, int]:
    """Waits for the run ``pid``, stopping it at the limit; (wait status, its maxrss in KiB, stopped
    at the limit, the largest VmHWM seen in KiB). ``reap`` collects its exit if it has ended."""
    deadline = math.inf if time_limit is None else started + time_limit
    terminated_at: float | None = None
    pause = _POLL_SECONDS
    polled = 0
    with _running_lock:
        _running.add(pid)
    try:
        while True:
            polled = max(polled, _high_water_kib(pid))
            ended = reap()
            if ended is not None:
                return ended[0], ended[1], terminated_at is not None, polled
            now = time.monotonic()
            if terminated_at is None and now >= deadline:
                _kill_group(pid, signal.SIGTERM)
                terminated_at = now
            elif terminated_at is not None and now >= terminated_at + GRACE_SECONDS:
                _kill_group(pid, signal.SIGKILL)
            time.sleep(min(pause, max(deadline - now, 0.0) + 0.001) if terminated_at is None else _POLL_SECONDS)
            pause = min(pause * 1.5, _MAX_POLL_SECONDS)
    except BaseException:
        # Ctrl-C or SIGTERM in the harness: the run must not outlive it.
        _kill_group(pid, signal.SIGKILL)
        with contextlib.suppress(Exception):
            reap_now()
        raise
    finally:
        with _running_lock:
            _running.discard(pid)


def _kill_group(pid: int, sig: int) -> None:
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _judge(spec: RunSpec, status: int, stdout: str, stderr: str, stopped: bool, wall: float) -> RunOutcome:
    limit = spec.time_limit
    if stopped:
        assert limit is not None
        return RunOutcome(TIME_LIMIT, seconds=min(wall, limit + GRACE_SECONDS),
                          message=f"stopped at the time limit of {limit:g} s")
    answer = _answer(stdout)
    signalled = os.WIFSIGNALED(status)
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else None
    if answer is not None and not signalled:
        outcome = _from_answer(answer, wall, own_time=spec.command is None)
        if outcome.status not in STATUSES:
            return RunOutcome(ERROR, seconds=wall, message=f"unknown status {outcome.status!r} in the answer")
        return outcome
    ran_out = spec.memory_limit is not None and any(word in stderr.lower() for word in _MEMORY_WORDS)
    if signalled:
        name = signal.Signals(os.WTERMSIG(status)).name if os.WTERMSIG(status) in signal.valid_signals() else str(
            os.WTERMSIG(status))
        if ran_out or (spec.memory_limit is not None and os.WTERMSIG(status) in (signal.SIGABRT, signal.SIGSEGV)
                       and spec.command is None):
            return RunOutcome(MEMORY_LIMIT, seconds=wall, message=f"killed by {name} at the memory limit")
        return RunOutcome(ERROR, seconds=wall, message=f"killed by {name}" + _said(stderr))
    if ran_out:
        return RunOutcome(MEMORY_LIMIT, seconds=wall, message=f"exit status {code}" + _said(stderr))
    if code == 0 and spec.command is not None:
        # A command that says nothing but succeeds solved the instance; its objective is unknown.
        return RunOutcome(OPTIMAL, seconds=wall)
    return RunOutcome(ERROR, seconds=wall, message=f"exit status {code}" + _said(stderr))


def _from_answer(answer: dict[str, Any], wall: float, own_time: bool) -> RunOutcome:
    """The outcome a JSON answer states. A built-in solver's time is its own (``own_time``:
    the model's hand-over and the solve, not the interpreter's start-up); a command's is the
    wall-clock time of its process."""
    def number(key: str) -> float | None:
        value = answer.get(key)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return None
        return float(value) if math.isfinite(value) else None

    iterations = answer.get("iterations")
    seconds = number("seconds") if own_time else None
    return RunOutcome(str(answer.get("status", "")).strip().lower(), objective=number("objective"),
                      bound=number("bound"), seconds=seconds if seconds is not None else wall,
                      iterations=int(iterations) if isinstance(iterations, int) and not isinstance(iterations, bool)
                      else None, message=answer.get("message") if isinstance(answer.get("message"), str) else None)


def _answer(line: str) -> dict[str, Any] | None:
    try:
        value = json.loads(line)
    except ValueError:
        return None
    return value if isinstance(value, dict) and "status" in value else None


def _last_line(path: str) -> str:
    lines = _end_of(path, 65536).strip().splitlines()
    return lines[-1].strip() if lines else ""


def _tail(path: str) -> str:
    return _end_of(path, _STDERR_TAIL)


def _end_of(path: str, size: int) -> str:
    """The last ``size`` bytes of a run's output file; none when the run ended before making it."""
    try:
        with open(path, "rb") as stream:
            stream.seek(max(0, os.fstat(stream.fileno()).st_size - size))
            return stream.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def _said(stderr: str) -> str:
    lines = [line.strip() for line in stderr.strip().splitlines() if line.strip()]
    return f": {lines[-1][:300]}" if lines else ""


__all__ = ["GRACE_SECONDS", "RunSpec", "RunOutcome", "run", "stop_every_run", "close_fork_servers", "solvers"]
