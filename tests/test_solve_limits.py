"""solve keeps its time limit (reading and building included), reports what HiGHS found by
then, and ends within a second of Ctrl-C: the real command on an LP that takes HiGHS tens of
seconds."""

import os
import json
import signal
import subprocess
import sys
import time

import pytest
import quendix
from quendix_tools.flow import problem as flow_problem
from quendix_tools.flow import solve

INSTANCES = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "instances")
QUENDIX = os.path.join(os.path.dirname(sys.executable), "quendix")


@pytest.fixture(scope="module")
def slow_instance(tmp_path_factory):
    """200,000 columns: HiGHS needs 15 s of CPU or more."""
    instance = quendix.load_min_instance(os.path.join(INSTANCES, "netgen_klingman.min"))
    data = quendix.generate_multi_commodity_data(instance, 40, 1, randomize_caps=True, randomize_costs=True, seed=3)
    path = tmp_path_factory.mktemp("slow") / "k40.mcf"
    quendix.save_multi_commodity_instance(str(path), instance, data)
    return str(path)


def test_the_time_limit_holds_for_the_whole_command(slow_instance):
    started = time.monotonic()
    done = subprocess.run([QUENDIX, "solve", slow_instance, "--time-limit", "2", "--json"], capture_output=True,
                          text=True, timeout=60)
    elapsed = time.monotonic() - started
    assert done.returncode == 3, done.stderr
    result = json.loads(done.stdout)
    assert result["status"] == "time limit"
    # The interpreter's start-up (about 0.3 s) comes before the limit starts counting.
    assert elapsed < 2 + 1 + 0.5
    assert set(result) >= {"objective", "bound"}


def test_in_process_limit_counts_from_the_start_given(slow_instance):
    problem = flow_problem.load(slow_instance)
    started = time.monotonic()
    result = solve.solve(problem, time_limit=1.0, started=started - 5.0)  # the limit has passed already
    assert result.status == "time limit" and time.monotonic() - started < 1.0
    result = solve.solve(problem, time_limit=1.5)
    # In process, HiGHS stops when it next looks at its clock: seconds late on a loaded machine
    # (3.3 s seen at load 13), which is why the command runs it in a child it can kill.
    assert result.status == "time limit" and result.seconds < 1.5 + 10
    assert result.bound is None or result.objective is None or result.bound <= result.objective + 1e-6


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_isolated_kills_a_child_that_overruns_and_carries_errors():
    started = time.monotonic()
    result = solve.isolated(lambda left: time.sleep(30), 0.5, started)
    assert result.status == "time limit" and time.monotonic() - started < 0.5 + solve.KILL_AFTER + 0.5

    def fails(left):
        raise ValueError(f"no good, {left is None}")

    with pytest.raises(ValueError, match="no good, True"):
        solve.isolated(fails, None, time.monotonic())


def test_ctrl_c_ends_the_solve_within_a_second(slow_instance):
    command = subprocess.Popen([QUENDIX, "solve", slow_instance], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        time.sleep(2.5)  # HiGHS is solving by now
        assert command.poll() is None
        sent = time.monotonic()
        os.killpg(command.pid, signal.SIGINT)  # as the terminal does: to the whole group
        _, stderr = command.communicate(timeout=10)
        assert time.monotonic() - sent < 1.0
    finally:
        if command.poll() is None:
            os.killpg(command.pid, signal.SIGKILL)
            command.wait()
    assert command.returncode == 130 and "interrupted" in stderr
    left = subprocess.run(["pgrep", "-g", str(command.pid)], capture_output=True, text=True).stdout
    assert left == ""  # the solver's process is gone too


def test_a_status_without_an_answer_says_why(tmp_path):
    # Costs near the int64 limit defeat HiGHS's tolerances: "solve error", which alone tells
    # the user nothing.
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "netgen_small.min")
    instance = quendix.load_min_instance(example)
    data = quendix.generate_multi_commodity_data(instance, 2, 0, seed=3)
    plain = tmp_path / "k2.mcf"
    quendix.save_multi_commodity_instance(str(plain), instance, data)
    lines = [line.split() for line in plain.read_text().splitlines()]
    huge = tmp_path / "huge.mcf"
    huge.write_text("\n".join(" ".join(f[:-1] + ["9223372036854775807"]) if f and f[0] == "a" else " ".join(f)
                              for f in lines) + "\n")
    run = subprocess.run([QUENDIX, "solve", str(huge), "--json"], capture_output=True, text=True, timeout=120)
    answer = json.loads(run.stdout)
    assert run.returncode == 3 and answer["status"] == "solve error"
    assert "costs reach 9.22e+18" in answer["reason"]
    run = subprocess.run([QUENDIX, "solve", str(plain), "--json"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and json.loads(run.stdout)["reason"] is None


def test_solvers_made_on_many_threads_at_once_leave_standard_output_alone():
    # Silencing HiGHS's banner swaps file descriptor 1; done by several threads at once it could
    # leave the descriptor on the null device and swallow everything printed afterwards.
    code = (
        "import threading\n"
        "from quendix_tools.flow.solve import highs\n"
        "start = threading.Barrier(8)\n"
        "def make():\n"
        "    start.wait()\n"
        "    highs()\n"
        "threads = [threading.Thread(target=make) for _ in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "print('still here')\n"
    )
    for _ in range(6):
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0 and run.stdout == "still here\n", run.stderr
