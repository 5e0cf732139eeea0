"""quendix bench: real solvers (HiGHS, OR-Tools, GLPK's glpsol) over real instances, runs
stopped at their limits, resumed, spread over a real Dask cluster, and stopped by SIGTERM."""

import csv
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest
import quendix
from quendix_tools.benchmark import harness, report, results, runs, solvers

INSTANCES = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "instances")
QUENDIX = os.path.join(os.path.dirname(sys.executable), "quendix")
# (base, K, zero fraction): closed arcs from K = 2 on; the last is infeasible.
FAMILY = [("netgen_8_08a", 1, 0.1), ("gridgen_8_08a", 2, 0.1), ("netgen_8_08a", 3, 0.3),
          ("netgen_8_08a", 4, 0.1), ("gridgen_8_08a", 2, 0.3)]
VARYING = ("seconds", "peak_mib")

# A user's solver: GLPK on the MPS file, its answer printed as JSON on the last line.
GLPK_JSON = textwrap.dedent("""
    import json, re, subprocess, sys
    report = sys.argv[1] + ".txt"
    said = subprocess.run(["glpsol", "--freemps", sys.argv[1], "-o", report], check=True, capture_output=True,
                          text=True).stdout
    text = open(report).read()
    if re.search(r"Status:\\s+OPTIMAL", text):
        print(json.dumps({"status": "optimal", "objective": float(re.search(r"Objective:\\s+\\S+ = (\\S+)", text)[1])}))
    else:
        print(json.dumps({"status": "infeasible" if "NO PRIMAL FEASIBLE SOLUTION" in said else "error"}))
""")


@pytest.fixture(scope="module")
def family(tmp_path_factory):
    folder = tmp_path_factory.mktemp("family")
    paths = []
    for base, k, zero in FAMILY:
        instance = quendix.load_min_instance(os.path.join(INSTANCES, base + ".min"))
        data = quendix.generate_multi_commodity_data(instance, k, 1, randomize_costs=True, cap_zero=True,
                                                     cap_zero_param=zero, seed=k)
        path = str(folder / f"{base}_k{k}_z{zero}.mcf")
        quendix.save_multi_commodity_instance(path, instance, data)
        paths.append(path)
    script = folder / "glpk_json.py"
    script.write_text(GLPK_JSON)
    return paths, f"{sys.executable} {script} {{mps}}"


def rows_without_times(rows):
    return sorted(tuple((k, v) for k, v in row.items() if k not in VARYING) for row in rows)


@pytest.mark.skipif(shutil.which("glpsol") is None, reason="needs glpk-utils (scripts/setup.sh)")
def test_every_solver_agrees_and_a_rerun_does_no_work(family, tmp_path):
    paths, glpk = family
    options = harness.Options(solvers=tuple(solvers.installed()), commands=(harness.user_solver(f"glpk={glpk}"),),
                              time_limit=120)
    out = tmp_path / "out"
    outcome = harness.bench(paths, str(out), options, jobs=2)
    assert len(solvers.installed()) == 5
    assert outcome.ran == len(paths) * 6 and outcome.disagreements == []
    by_instance = {}
    for row in outcome.rows:
        by_instance.setdefault(os.path.basename(row["instance"]), {})[row["solver"]] = row
    infeasible = by_instance["gridgen_8_08a_k2_z0.3.mcf"]
    assert infeasible["highs-simplex"]["status"] == infeasible["glpk"]["status"] == "infeasible"
    for name, runs_of in by_instance.items():
        if name == "gridgen_8_08a_k2_z0.3.mcf":
            continue
        assert {row["status"] for row in runs_of.values()} == {"optimal"}, name
        assert float(runs_of["glpk"]["objective"]) == pytest.approx(float(runs_of["highs-simplex"]["objective"]))
    with open(out / "results.csv", newline="") as stream:
        written = list(csv.DictReader(stream))
    assert list(written[0])[:9] == list(results.COLUMNS[:9]) and len(written) == len(outcome.rows)
    assert "no disagreements" in (out / "summary.txt").read_text()
    assert (out / "profile.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert [name for name in os.listdir(out) if name.startswith(".")] == []  # the scratch folder is gone

    assert runs._every_server == []  # the fork servers ended with the benchmark
    again = harness.bench(paths, str(out), options, jobs=2)
    assert (again.ran, again.skipped) == (0, len(paths) * 6)
    with open(out / "results.csv", newline="") as stream:
        assert list(csv.DictReader(stream)) == written


def test_limits_crashes_and_disagreements_are_recorded_and_the_bench_goes_on(family, tmp_path):
    paths, _ = family
    wrong = harness.user_solver("""wrong=sh -c 'echo noise; echo "{\\"status\\": \\"optimal\\", \\"objective\\": 1.5}"'""")
    options = harness.Options(solvers=("highs-simplex",), time_limit=3.0, commands=(
        harness.user_solver("forever=sleep 600"),
        harness.user_solver("crash=sh -c 'kill -SEGV $$' {pprn}"),
        harness.user_solver("silent=test -s {mnetgen}.arc"),
        wrong))
    started = time.monotonic()
    outcome = harness.bench(paths[:1], str(tmp_path), options)
    assert time.monotonic() - started < 30
    status = {row["solver"]: row for row in outcome.rows}
    assert status["forever"]["status"] == "time limit"
    assert 3.0 <= float(status["forever"]["seconds"]) <= 3.0 + runs.GRACE_SECONDS
    assert status["crash"]["status"] == "error" and "SIGSEGV" in status["crash"]["message"]
    assert (status["silent"]["status"], status["silent"]["objective"]) == ("optimal", "")
    assert status["highs-simplex"]["status"] == "optimal"
    assert [d.first.split()[0] + "/" + d.second.split()[0] for d in outcome.disagreements] == ["highs-simplex/wrong"]
    assert "1 disagreement:" in (tmp_path / "summary.txt").read_text()


def test_a_run_that_ignores_sigterm_is_killed_after_the_grace():
    started = time.monotonic()
    outcome = runs.run(runs.RunSpec("stubborn", "", command=("sh", "-c", "trap '' TERM; sleep 60 & wait"),
                                    time_limit=0.5))
    assert outcome.status == "time limit"
    assert time.monotonic() - started < 0.5 + runs.GRACE_SECONDS + 1.5


@pytest.mark.parametrize("command, limit, status", [
    (("python3", "-c", "x = bytearray(400 << 20)"), 100, "memory limit"),
    # Held for a while: a child started from a process as large as the test's inherits its
    # memory figure, so a run this small is measured by polling while it runs.
    (("python3", "-c", "import time; x = bytearray(20 << 20); x[::4096] = b'1' * len(x[::4096]); time.sleep(1)"),
     400, "optimal"),
])
def test_memory_limit(command, limit, status):
    outcome = runs.run(runs.RunSpec("python", "", command=command, memory_limit=limit))
    assert outcome.status == status
    if status == "optimal":
        assert 20 <= outcome.peak_mib < 100  # the run's own peak, not the harness's


def test_disagreement_rules():
    def row(solver, status, objective=""):
        return {"instance": "i", "sha256": "s", "solver": solver, "status": status, "objective": objective}

    assert report.disagreements([row("highs-simplex", "optimal", "100"), row("ortools-glop", "optimal", "100.0005")])
    assert not report.disagreements([row("highs-simplex", "optimal", "100"), row("highs-pdlp", "optimal", "100.005")])
    assert not report.disagreements([row("highs-simplex", "optimal", "0"), row("glop", "optimal", "1e-7")])
    found = report.disagreements([row("highs-simplex", "infeasible"), row("glop", "optimal", "3")])
    assert [d.reason for d in found] == ["one finds no solution where the other finds an optimum"]
    # A command that only exits with status 0 claims no objective, so it contradicts nothing.
    assert not report.disagreements([row("highs-simplex", "infeasible"), row("glpsol", "optimal")])
    assert report.shifted_geometric_mean([1.0, 100.0]) == pytest.approx((11 * 110) ** 0.5 - 10)


@pytest.mark.parametrize("text, message", [
    ("noname", "give NAME=COMMAND"),
    ("highs-ipm=true", "built-in solver"),
    ("x=glpsol {model}", "unknown placeholder {model}"),
    ("x=", "no command"),
    ("x=sh -c 'unterminated", "No closing quotation"),
])
def test_user_solver_refusals(text, message):
    with pytest.raises(harness.BenchError, match=message):
        harness.user_solver(text)


def test_inputs_of_other_kinds_and_suite_manifests(family, tmp_path):
    paths, _ = family
    from quendix_tools import export
    from quendix_tools.flow import problem as flow_problem

    export.export(flow_problem.load(paths[0]), "pprn", tmp_path / "x.pprn")
    with pytest.raises(harness.BenchError, match="x.pprn is a pprn file; bench needs"):
        harness.instances([str(tmp_path / "x.pprn")])
    suite = tmp_path / "suite.toml"
    suite.write_text(f'[suite]\nbase = ["{os.path.abspath(os.path.join(INSTANCES, "netgen_8_08a.min"))}"]\n'
                     'k = [2, 3]\nmethod = "uniform"\nseeds = 1\n')
    subprocess.run([QUENDIX, "suite", str(suite), "-o", str(tmp_path / "fam")], check=True, capture_output=True)
    found = harness.instances([str(tmp_path / "fam" / "manifest.json"), str(tmp_path / "fam")])
    assert sorted(i.settings["k"] for i in found) == ["2", "3"]  # the folder names the same two files
    outcome = harness.bench([str(tmp_path / "fam")], str(tmp_path / "out"),
                            harness.Options(("highs-simplex",), repeat=2))
    assert sorted((row["k"], row["method"], row["status"], row["repeat"]) for row in outcome.rows) == [
        ("2", "uniform", "optimal", "1"), ("2", "uniform", "optimal", "2"),
        ("3", "uniform", "optimal", "1"), ("3", "uniform", "optimal", "2")]


def test_two_dask_workers_give_the_same_rows(family, tmp_path):
    distributed = pytest.importorskip("distributed")
    paths, _ = family
    options = harness.Options(solvers=("highs-simplex", "ortools-glop"),
                              commands=(harness.user_solver("mps-size=test -s {mps}"),), time_limit=60)
    local = harness.bench(paths, str(tmp_path / "local"), options, jobs=2)
    with distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            spread = harness.bench(paths, str(tmp_path / "dask"), options, dask=client)
            assert len(client.nthreads()) == 2
    assert rows_without_times(spread.rows) == rows_without_times(local.rows)
    assert [name for name in os.listdir(tmp_path / "dask") if name.startswith(".")] == []


def test_sigterm_leaves_exactly_the_finished_runs(family, tmp_path):
    paths, _ = family
    out = tmp_path / "out"
    bench = subprocess.Popen([QUENDIX, "bench", *paths[:2], "-o", str(out), "--solvers", "highs-simplex",
                              "--solver-command", "forever=sleep 600", "--time-limit", "300"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not (out / "results.csv").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)  # the run of sleep 600 has started
        bench.send_signal(signal.SIGTERM)
        stdout, stderr = bench.communicate(timeout=30)
    finally:
        if bench.poll() is None:
            os.killpg(bench.pid, signal.SIGKILL)
            bench.wait()
    assert bench.returncode == 130, stderr
    with open(out / "results.csv", newline="") as stream:
        written = list(csv.DictReader(stream))
    assert [(os.path.basename(row["instance"]), row["solver"]) for row in written] == [
        (os.path.basename(paths[0]), "highs-simplex")]
    assert stdout.count(": highs-simplex: optimal") == 1
    left = subprocess.run(["pgrep", "-f", "^sleep 600$"], capture_output=True, text=True).stdout.split()
    assert all(int(pid) != bench.pid for pid in left)
    assert not [name for name in os.listdir(out) if name.startswith(".quendix")]
