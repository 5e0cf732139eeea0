"""The benchmark: every solver on every instance, each run isolated (see runs), the rows kept
in ``results.csv`` as they finish, and at the end the summary and the performance profile.

Inputs are multi-commodity files and suite manifests (a manifest's instances carry their
settings into the rows). A user's solver is a command whose placeholders ``{mps}``, ``{lp}``,
``{mnetgen}``, ``{pprn}`` and ``{mcf}`` become the instance written in that format: each
format is written once per instance, into a scratch folder inside the output folder (which
Dask workers see under the same path), removed when the instance's last run is done.
"""

from __future__ import annotations

import contextlib
import hashlib
import os
import re
import shlex
import shutil
import signal
import tempfile
import threading
from collections import defaultdict
from collections.abc import Callable, Iterator, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from dataclasses import dataclass, field
from typing import Any, Final

from ..file_kind import MULTI_COMMODITY, describe_kind, file_kind
from ..flow.problem import FlowProblem
from . import profile, report, results, runs, solvers
from .results import Row, cell

# The placeholders of a user's command and the export format each one stands for.
PLACEHOLDERS: Final = {"mps": "mps", "lp": "lp", "mnetgen": "mnetgen", "pprn": "pprn", "mcf": None}
_PLACEHOLDER: Final = re.compile(r"\{(mps|lp|mnetgen|pprn|mcf)\}")
_NAME: Final = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*")
_HASH_CHUNK: Final = 1 << 20


class BenchError(ValueError):
    """An input, solver or option the benchmark cannot use; nothing has run."""


@dataclass(frozen=True)
class Instance:
    path: str  # what is opened
    name: str  # what the rows and messages say
    sha256: str
    settings: dict[str, str] = field(default_factory=dict)


@dataclass(frozen=True)
class UserSolver:
    name: str
    words: tuple[str, ...]  # the command split as a shell would, placeholders still in it
    text: str

    @property
    def formats(self) -> set[str]:
        return {match for word in self.words for match in _PLACEHOLDER.findall(word)}


@dataclass(frozen=True)
class Options:
    solvers: tuple[str, ...]
    commands: tuple[UserSolver, ...] = ()
    time_limit: float | None = None
    memory_limit: int | None = None
    repeat: int = 1


@dataclass(frozen=True)
class Run:
    instance: Instance
    solver: str
    repeat: int
    command: UserSolver | None

    def key_row(self, options: Options) -> Row:
        return {"instance": self.instance.name, "sha256": self.instance.sha256, "solver": self.solver,
                "repeat": str(self.repeat), "time_limit": cell(options.time_limit),
                "memory_limit_mib": cell(options.memory_limit),
                "command": self.command.text if self.command is not None else "", **self.instance.settings}


@dataclass
class Outcome:
    rows: list[Row]
    ran: int
    skipped: int
    disagreements: list[report.Disagreement]
    interrupted: bool = False


class Observer:
    """What the benchmark tells its caller as it goes; the defaults say nothing."""

    def started(self, total: int, skipped: int) -> None: ...

    def finished(self, row: Row) -> None: ...


# --- the plan -----------------------------------------------------------------------------------


def user_solver(text: str) -> UserSolver:
    """``NAME=COMMAND`` as the option gives it; the command is split as a shell would, and no
    shell runs it."""
    name, sep, command = text.partition("=")
    name = name.strip()
    if not sep or not _NAME.fullmatch(name):
        raise BenchError(f"--solver-command {text!r}: give NAME=COMMAND, NAME of letters, digits, '.', '_', '+', '-'")
    if name in solvers.BUILTIN:
        raise BenchError(f"--solver-command {name}: the name of a built-in solver; choose another")
    try:
        words = tuple(shlex.split(command))
    except ValueError as exc:
        raise BenchError(f"--solver-command {name}: {exc}") from None
    if not words:
        raise BenchError(f"--solver-command {name}: no command after '='")
    for word in words:
        # Only what looks like a placeholder ({model}, {MPS}) is refused: other braces are the
        # command's own (a JSON text, a shell's ${var}).
        for brace in re.findall(r"(?<!\$)\{[A-Za-z_]+\}", word):
            if not _PLACEHOLDER.fullmatch(brace):
                raise BenchError(f"--solver-command {name}: unknown placeholder {brace}; the placeholders are "
                                 + ", ".join("{" + p + "}" for p in PLACEHOLDERS))
    return UserSolver(name, words, command.strip())


def builtin_solvers(listed: str | None) -> tuple[str, ...]:
    """The built-in solvers of ``--solvers`` (comma-separated), or every installed one."""
    available = solvers.installed()
    if listed is None:
        return tuple(available)
    names = [name.strip() for name in listed.split(",") if name.strip()]
    for name in names:
        if name not in solvers.BUILTIN:
            raise BenchError(f"--solvers: unknown solver {name!r}; the built-in ones are {', '.join(solvers.BUILTIN)}")
        if name not in available:
            raise BenchError(f"--solvers: {name} needs {solvers.BUILTIN[name].library}, which is not installed "
                             "(pip install 'quendix[solve]')")
    return tuple(dict.fromkeys(names))


def sha256_of(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        while chunk := stream.read(_HASH_CHUNK):
            digest.update(chunk)
    return digest.hexdigest()


def instances(inputs: Sequence[str]) -> list[Instance]:
    """The instances of the inputs, in order, each once: files as given, a manifest's (or a suite
    folder's) files with their settings. A file of another kind is refused naming its kind."""
    from ..suite.manifest import MANIFEST_NAME, ManifestError, read_manifest

    found: dict[str, Instance] = {}
    for given in inputs:
        manifest = os.path.join(given, MANIFEST_NAME) if os.path.isdir(given) else given
        if os.path.isdir(given) and not os.path.isfile(manifest):
            raise BenchError(f"{given}: a folder without {MANIFEST_NAME}; give files or a suite manifest")
        if not os.path.exists(given):
            raise BenchError(f"{given}: no such file")
        if manifest.endswith(".json") or os.path.isdir(given) or _starts_with_brace(given):
            try:
                document = read_manifest(manifest)
            except (ManifestError, OSError) as exc:
                raise BenchError(str(exc)) from None
            folder = os.path.dirname(manifest)
            for entry in document["instances"]:
                path = os.path.join(folder, entry["file"])
                if not os.path.isfile(path):
                    raise BenchError(f"{manifest}: its instance {entry['file']} is missing")
                settings = {column: cell(entry.get(column)) for column in results.SETTING_COLUMNS}
                settings.update({column: cell(entry[column]) for column in results.COUPLING_COLUMNS
                                 if entry.get(column) is not None})
                instance = Instance(path, os.path.relpath(path) if not os.path.isabs(given) else path,
                                    entry.get("sha256") or sha256_of(path), settings)
                found.setdefault(instance.sha256, instance)
            continue
        try:
            kind = file_kind(given)
        except OSError as exc:
            raise BenchError(f"{given}: {exc.strerror or exc}") from None
        if kind != MULTI_COMMODITY:
            raise BenchError(f"{given} is {describe_kind(kind)}; bench needs multi-commodity files or suite "
                             "manifests" + (" (quendix import turns it into one)" if kind in ("mnetgen", "pprn")
                                            else ""))
        instance = Instance(given, given, sha256_of(given))
        found.setdefault(instance.sha256, instance)
    if not found:
        raise BenchError("no instances to run")
    return list(found.values())


def _starts_with_brace(path: str) -> bool:
    """A JSON document (a manifest under another name), by its first non-blank byte."""
    try:
        with open(path, "rb") as stream:
            return stream.read(4096).lstrip()[:1] == b"{"
    except OSError:
        return False


def plan(chosen: Sequence[Instance], options: Options) -> list[Run]:
    every: list[Run] = []
    for instance in chosen:
        for name in options.solvers:
            every += [Run(instance, name, r, None) for r in range(1, options.repeat + 1)]
        for command in options.commands:
            every += [Run(instance, command.name, r, command) for r in range(1, options.repeat + 1)]
    return every


# --- the scratch files of users' commands ---------------------------------------------------------


class Scratch:
    """The instance written in the formats the users' commands ask for, once per instance, in a
    folder removed when the instance's last run is done."""

    def __init__(self, folder: str, pending: dict[str, int]):
        self._root = tempfile.mkdtemp(prefix=".quendix-bench-", dir=folder)
        self._pending = dict(pending)
        self._written: dict[str, dict[str, str]] = {}
        self._failed: dict[tuple[str, str], str] = {}
        self._lock = threading.Lock()

    @property
    def root(self) -> str:
        return self._root

    def paths(self, instance: Instance, formats: set[str]) -> tuple[dict[str, str], str | None]:
        """The instance's file in each format (written if not yet), or why one cannot be written."""
        from .. import export
        from ..flow import problem as flow_problem

        with self._lock:
            written = self._written.setdefault(instance.sha256, {"mcf": os.path.abspath(instance.path)})
            missing = sorted(f for f in formats if f not in written and (instance.sha256, f) not in self._failed)
            if missing:
                folder = os.path.join(self._root, instance.sha256[:16])
                os.makedirs(folder, exist_ok=True)
                problem: FlowProblem | None = None
                try:
                    problem = flow_problem.load(instance.path)
                except Exception as exc:  # noqa: BLE001 - every run of the instance reports it
                    for f in missing:
                        self._failed[(instance.sha256, f)] = f"cannot load {instance.name}: {exc}"
                for f in missing if problem is not None else ():
                    assert problem is not None
                    out = os.path.join(folder, "instance" + ("" if f == "mnetgen" else f".{f}"))
                    try:
                        export.export(problem, f, out)
                        written[f] = out
                    except (export.ExportRefused, OSError, ValueError) as exc:
                        self._failed[(instance.sha256, f)] = f"cannot write {instance.name} as {f}: {exc}"
            for f in sorted(formats):
                if (instance.sha256, f) in self._failed:
                    return {}, self._failed[(instance.sha256, f)]
            return {f: written[f] for f in formats}, None

    def done(self, instance: Instance) -> None:
        with self._lock:
            self._pending[instance.sha256] -= 1
            if self._pending[instance.sha256] <= 0:
                self._written.pop(instance.sha256, None)
                shutil.rmtree(os.path.join(self._root, instance.sha256[:16]), ignore_errors=True)

    def close(self) -> None:
        shutil.rmtree(self._root, ignore_errors=True)


def command_words(command: UserSolver, paths: dict[str, str]) -> tuple[str, ...]:
    return tuple(_PLACEHOLDER.sub(lambda match: paths[match[1]], word) for word in command.words)


# --- running ------------------------------------------------------------------------------------


def spec_of(run: Run, options: Options, scratch: Scratch | None) -> tuple[runs.RunSpec | None, str | None]:
    if run.command is None:
        return runs.RunSpec(run.solver, os.path.abspath(run.instance.path), time_limit=options.time_limit,
                            memory_limit=options.memory_limit), None
    assert scratch is not None
    paths, failure = scratch.paths(run.instance, run.command.formats)
    if failure is not None:
        return None, failure
    return runs.RunSpec(run.solver, run.instance.path, command=command_words(run.command, paths),
                        time_limit=options.time_limit, memory_limit=options.memory_limit), None


def _row(run: Run, options: Options, outcome: runs.RunOutcome) -> Row:
    row = run.key_row(options)
    row.update({name: cell(value) for name, value in outcome.row().items()})
    return row


@contextlib.contextmanager
def _stopped_by_sigterm() -> Iterator[None]:
    """SIGTERM ends the benchmark as Ctrl-C does: in the main thread, as KeyboardInterrupt."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def interrupt(signum: int, frame: object) -> None:
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def bench(inputs: Sequence[str], folder: str, options: Options, jobs: int = 1, dask: Any = None,
          observer: Observer | None = None) -> Outcome:
    """Runs every solver of ``options`` on every instance of ``inputs`` into ``folder``.

    Parameters
    ----------
    inputs
        Multi-commodity files and suite manifests (or suite folders).
    folder
        The output folder: results.csv, summary.txt, profile.png. Made if missing.
    options
        The solvers, the users' commands, the limits and the repeats.
    jobs
        Runs at once on this machine (ignored with ``dask``).
    dask
        A Dask scheduler's address, or a connected ``distributed.Client``.

    Returns
    -------
    Outcome
        Every row of results.csv, how many runs ran and were skipped, the disagreements, and
        whether Ctrl-C or SIGTERM stopped it.

    Raises
    ------
    BenchError
        An input or option that cannot be used; nothing has run.

    Examples
    --------
    >>> options = Options(solvers=("highs-simplex", "ortools-glop"), time_limit=60)
    >>> bench(["k3.mcf"], "out", options).disagreements  # doctest: +SKIP
    []
    """
    observer = observer or Observer()
    if not options.solvers and not options.commands:
        raise BenchError("no solver to run: none of the built-in ones is installed and no --solver-command given")
    chosen = instances(inputs)
    os.makedirs(folder, exist_ok=True)
    try:
        previous = results.read(folder)
    except ValueError as exc:
        raise BenchError(str(exc)) from None
    done = {results.key(row) for row in previous}
    every = plan(chosen, options)
    todo = [run for run in every if results.key(run.key_row(options)) not in done]
    rows = list(previous)
    observer.started(len(todo), len(every) - len(todo))
    interrupted = False
    if todo:
        pending: dict[str, int] = defaultdict(int)
        for run in todo:
            if run.command is not None:
                pending[run.instance.sha256] += 1
        scratch = Scratch(folder, pending) if pending else None

        place = {id(run): index for index, run in enumerate(todo)}
        new: list[tuple[int, Row]] = []

        def finish(run: Run, outcome: runs.RunOutcome) -> None:
            # Rows in the plan's order (instances, then solvers, then repeats), whatever order
            # the runs finish in, so that two runs of one benchmark give the same file.
            row = _row(run, options, outcome)
            new.append((place[id(run)], row))
            new.sort(key=lambda pair: pair[0])
            rows[len(previous):] = [row for _, row in new]
            results.write(folder, rows)
            observer.finished(row)

        try:
            with _stopped_by_sigterm():
                if dask is not None:
                    _on_dask(todo, options, scratch, dask, finish)
                else:
                    _on_threads(todo, options, scratch, max(1, jobs), finish)
        except KeyboardInterrupt:
            interrupted = True
            # The stop may have come while a finished run's row was being written.
            results.write(folder, rows)
        finally:
            if scratch is not None:
                scratch.close()
            if dask is None:
                # The fork servers of this benchmark's threads end with it, not with the process.
                runs.close_fork_servers()
    found = report.disagreements(rows)
    _write_summary(folder, rows, found)
    return Outcome(rows, len(rows) - len(previous), len(every) - len(todo), found, interrupted)


def _write_summary(folder: str, rows: list[Row], found: list[report.Disagreement]) -> None:
    from ..atomic import output_path

    with output_path(os.path.join(folder, report.SUMMARY_NAME)) as temporary:
        with open(temporary, "w", encoding="utf-8") as stream:
            stream.write(report.summary(rows, found))
    if rows:
        profile.draw(rows, os.path.join(folder, profile.PROFILE_NAME))


def _one(run: Run, options: Options, scratch: Scratch | None) -> runs.RunOutcome:
    try:
        spec, failure = spec_of(run, options, scratch)
        if spec is None:
            return runs.RunOutcome(solvers.ERROR, message=failure)
        return runs.run(spec, scratch.root if scratch is not None else None)
    finally:
        if scratch is not None and run.command is not None:
            scratch.done(run.instance)


def _on_threads(todo: list[Run], options: Options, scratch: Scratch | None, jobs: int,
                finish: Callable[[Run, runs.RunOutcome], None]) -> None:
    queue = iter(todo)
    stop = threading.Event()
    with ThreadPoolExecutor(jobs, thread_name_prefix="quendix-bench") as pool:
        running: dict[Future[runs.RunOutcome], Run] = {}
        try:
            while True:
                while len(running) < jobs and (run := next(queue, None)) is not None:
                    running[pool.submit(_one, run, options, scratch)] = run
                if not running:
                    return
                finished, _ = wait(running, timeout=0.5, return_when=FIRST_COMPLETED)
                for future in finished:
                    finish(running.pop(future), future.result())
        except BaseException:
            stop.set()
            runs.stop_every_run()
            raise


def _on_dask(todo: list[Run], options: Options, scratch: Scratch | None, address: Any,
             finish: Callable[[Run, runs.RunOutcome], None]) -> None:
    from ..suite.runner import DaskPool

    pool = DaskPool(address)
    try:
        client = pool._client
        queue = iter(todo)
        running: dict[Any, Run] = {}
        try:
            while True:
                while len(running) < pool.slots * 2 and (run := next(queue, None)) is not None:
                    spec, failure = spec_of(run, options, scratch)
                    if spec is None:
                        finish(run, runs.RunOutcome(solvers.ERROR, message=failure))
                        if scratch is not None:
                            scratch.done(run.instance)
                        continue
                    future = client.submit(runs.run, spec, pure=False,
                                           key=f"quendix-bench-{run.solver}-{os.urandom(8).hex()}")
                    running[future] = run
                if not running:
                    return
                for future in pool.wait(list(running), timeout=0.5):
                    run = running.pop(future)
                    try:
                        outcome = future.result()
                    except Exception as exc:  # noqa: BLE001 - a worker lost is the run's error, not the bench's
                        outcome = runs.RunOutcome(solvers.ERROR, message=f"the Dask task failed: {exc}")
                    if scratch is not None and run.command is not None:
                        scratch.done(run.instance)
                    finish(run, outcome)
        except BaseException:
            client.cancel(list(running))
            raise
    finally:
        pool.close()
