"""One run of a solver on one instance, isolated: a child process in a session of its own,
stopped at the time limit, limited in memory, whatever it does.

The child is started through the worker (``python -m quendix_tools.benchmark.worker``), which
sets RLIMIT_AS for itself and then solves or becomes the user's command. At the time limit its
whole process group gets SIGTERM, and SIGKILL :data:`GRACE_SECONDS` later. Its exit is collected
with ``wait4``, which also gives its peak resident memory.
"""

from __future__ import annotations

import json
import math
import os
import resource
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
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
    """Runs ``spec`` in a child process and says how it ended; never raises for what the child does."""
    with tempfile.TemporaryDirectory(prefix="quendix-run-", dir=scratch) as folder:
        out_path, err_path = os.path.join(folder, "stdout"), os.path.join(folder, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            inherited = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            started = time.monotonic()
            try:
                child = subprocess.Popen(spec.argv(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True, cwd=folder)
            except OSError as exc:
                return RunOutcome(ERROR, message=f"cannot run {spec.argv()[0]}: {exc.strerror or exc}")
            with _running_lock:
                _running.add(child.pid)
            try:
                status, rusage, stopped, polled = _wait(child, started, spec.time_limit)
            finally:
                with _running_lock:
                    _running.discard(child.pid)
            wall = time.monotonic() - started
        _kill_group(child.pid, signal.SIGKILL)  # what the run left behind in its group
        stdout = _last_line(out_path)
        stderr = _tail(err_path)
    peak = _peak_mib(rusage, polled, inherited)
    outcome = _judge(spec, status, stdout, stderr, stopped, wall)
    outcome.peak_mib = peak
    return outcome


def _peak_mib(rusage: Any, polled: int, inherited: int) -> float | None:
    """The run's peak resident memory in MiB. Linux carries the parent's high-water mark into a
    child across fork and exec, so wait4's figure is the run's own only when it exceeds what
    this process had when it started the run; otherwise the largest VmHWM read while it ran."""
    if rusage is not None and rusage.ru_maxrss > inherited:
        return float(rusage.ru_maxrss / 1024)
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


def _wait(child: subprocess.Popen[bytes], started: float, time_limit: float | None) -> (
        tuple[int, Any, bool, int]):
    """Waits for the child, stopping it at the limit; (wait status, rusage, stopped at the
    limit, the largest VmHWM seen in KiB)."""
    deadline = math.inf if time_limit is None else started + time_limit
    terminated_at: float | None = None
    pause = _POLL_SECONDS
    polled = 0
    try:
        while True:
            polled = max(polled, _high_water_kib(child.pid))
            pid, status, rusage = os.wait4(child.pid, os.WNOHANG)
            if pid == child.pid:
                child.returncode = os.waitstatus_to_exitcode(status)
                return status, rusage, terminated_at is not None, polled
            now = time.monotonic()
            if terminated_at is None and now >= deadline:
                _kill_group(child.pid, signal.SIGTERM)
                terminated_at = now
            elif terminated_at is not None and now >= terminated_at + GRACE_SECONDS:
                _kill_group(child.pid, signal.SIGKILL)
            time.sleep(min(pause, max(deadline - now, 0.0) + 0.001) if terminated_at is None else _POLL_SECONDS)
            pause = min(pause * 1.5, _MAX_POLL_SECONDS)
    except BaseException:
        # Ctrl-C or SIGTERM in the harness: the run must not outlive it.
        _kill_group(child.pid, signal.SIGKILL)
        os.waitpid(child.pid, 0)
        child.returncode = -9
        raise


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
    with open(path, "rb") as stream:
        stream.seek(max(0, os.fstat(stream.fileno()).st_size - 65536))
        lines = stream.read().decode(errors="replace").strip().splitlines()
    return lines[-1].strip() if lines else ""


def _tail(path: str) -> str:
    with open(path, "rb") as stream:
        stream.seek(max(0, os.fstat(stream.fileno()).st_size - _STDERR_TAIL))
        return stream.read().decode(errors="replace")


def _said(stderr: str) -> str:
    lines = [line.strip() for line in stderr.strip().splitlines() if line.strip()]
    return f": {lines[-1][:300]}" if lines else ""


__all__ = ["GRACE_SECONDS", "RunSpec", "RunOutcome", "run", "solvers"]
