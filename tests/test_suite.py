"""`quendix suite` and `quendix verify` on real files, here and on a real Dask LocalCluster."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import time

import pytest
from make_min import write_instance as write_min

from quendix_cli.__main__ import main
from quendix_tools.suite.file import read_suite
from quendix_tools.suite.manifest import Manifest
from quendix_tools.suite.plan import plan
from quendix_tools.suite.runner import LOCAL_POOL, LocalPool, run_jobs

SUITE = """\
[suite]
base = ["small.min", "large.min"]
k = [2, 3]
method = ["spread", "uniform", "beta-binomial"]
seeds = "1-2"
randomize_costs = true
zero_fraction = 0.2
"""
FILES = 2 * 2 * 3 * 2


@pytest.fixture
def suite_file(tmp_path):
    write_min(os.fspath(tmp_path / "small.min"), nodes=30, arcs=150, seed=1)
    write_min(os.fspath(tmp_path / "large.min"), nodes=80, arcs=600, seed=2)
    path = tmp_path / "family.toml"
    path.write_text(SUITE)
    return path


@pytest.fixture(scope="module")
def cluster():
    from distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as local:
        yield local


def run_suite(suite, out, *options):
    return main(["suite", os.fspath(suite), "-o", os.fspath(out), *options])


def manifest_of(folder):
    return json.loads((folder / "manifest.json").read_text())


def without_timings(document):
    return [{key: value for key, value in entry.items() if key != "seconds"} for entry in document["instances"]]


def instance_files(folder):
    return sorted(path.name for path in folder.iterdir() if path.suffix == ".mcf")


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def run_on_other_pool(suite_file, out):
    """The suite on a local pool of the kind --jobs does not use by default."""
    kind = "threads" if LOCAL_POOL == "processes" else "processes"
    suite = read_suite(suite_file)
    jobs = plan(suite)
    out.mkdir()
    manifest = Manifest(out, [job.name for job in jobs], suite.path, "")
    outcome = run_jobs(jobs, os.fspath(out), manifest, LocalPool(2, kind))
    assert outcome.made == len(jobs) and not outcome.failed


def test_local_and_dask_runs_give_the_same_manifest_and_files(suite_file, tmp_path, cluster, capsys):
    here, other, there = tmp_path / "here", tmp_path / "other", tmp_path / "there"
    assert run_suite(suite_file, here, "--jobs", "2") == 0
    run_on_other_pool(suite_file, other)
    assert run_suite(suite_file, there, "--dask", cluster.scheduler_address) == 0
    local, remote = manifest_of(here), manifest_of(there)

    assert len(local["instances"]) == FILES
    assert without_timings(local) == without_timings(remote) == without_timings(manifest_of(other))
    assert instance_files(here) == instance_files(there) == sorted(e["file"] for e in local["instances"])
    for entry in local["instances"]:
        made = here / entry["file"]
        assert made.read_bytes() == (there / entry["file"]).read_bytes() == (other / entry["file"]).read_bytes()
        assert entry["sha256"] == sha256(made) and entry["bytes"] == made.stat().st_size
        assert entry["commodities"] == entry["k"] == len(entry["closed_arcs"])
        assert f"_s{entry['seed']}.mcf" in entry["file"] and f"_k{entry['k']}_" in entry["file"]
        # the problem line carries what the entry says
        problem = next(line for line in made.read_text().splitlines() if line.startswith("p "))
        assert problem.split()[2:5] == [str(entry["nodes"]), str(entry["arcs"]), str(entry["k"])]
        assert problem.split()[-1] == str(entry["seed"])
    summary = (here / "summary.csv").read_text().splitlines()
    assert len(summary) == FILES + 1 and summary[0].startswith("file,base,")
    assert "made     24 files" in capsys.readouterr().out


def test_resume_makes_only_the_missing_file(suite_file, tmp_path, capsys):
    out = tmp_path / "out"
    assert run_suite(suite_file, out, "-j", "2") == 0
    first = manifest_of(out)
    gone = out / first["instances"][5]["file"]
    kept_before = {p.name: p.stat().st_mtime_ns for p in out.glob("*.mcf") if p != gone}
    gone.unlink()
    capsys.readouterr()

    assert run_suite(suite_file, out, "-j", "2") == 0
    table = capsys.readouterr().out
    assert "made      1 file " in table and "skipped  23 files" in table
    assert gone.exists() and sha256(gone) == first["instances"][5]["sha256"]
    assert {p.name: p.stat().st_mtime_ns for p in out.glob("*.mcf") if p != gone} == kept_before
    assert without_timings(manifest_of(out)) == without_timings(first)


def test_verify_finds_a_changed_file_and_an_entry_that_does_not_reproduce(suite_file, tmp_path, capsys):
    out = tmp_path / "out"
    assert run_suite(suite_file, out, "-j", "2") == 0
    manifest = out / "manifest.json"
    assert main(["verify", os.fspath(manifest), "-j", "2"]) == 0
    assert f"{FILES} of {FILES} files verified" in capsys.readouterr().out
    assert main(["verify", os.fspath(manifest), "--sample", "3", "-j", "1"]) == 0
    assert "3 of 3 files verified" in capsys.readouterr().out

    document = manifest_of(out)
    corrupted = out / document["instances"][0]["file"]
    data = bytearray(corrupted.read_bytes())
    data[-2] = ord("7") if data[-2] != ord("7") else ord("8")  # one digit of the last arc line
    corrupted.write_bytes(bytes(data))
    # an entry whose hash alone was edited: the file and the remake still agree
    edited = document["instances"][1]
    edited["sha256"] = "0" * 64
    # a file and entry that agree, but not with what the settings make (as another machine would show)
    foreign = document["instances"][2]
    changed = bytearray((out / foreign["file"]).read_bytes())
    changed[-2] = ord("7") if changed[-2] != ord("7") else ord("8")
    (out / foreign["file"]).write_bytes(bytes(changed))
    foreign["sha256"] = hashlib.sha256(bytes(changed)).hexdigest()
    manifest.write_text(json.dumps(document))
    assert main(["verify", os.fspath(manifest), "-j", "2"]) == 1
    report = capsys.readouterr().out
    assert f"{corrupted.name}: the file differs from its manifest entry" in report
    assert f"{edited['file']}: the manifest entry was edited: the file and the instance made again agree" in report
    assert f"{foreign['file']}: made again from its settings, it differs (SHA-256): the seed does not" in report
    assert len(report.splitlines()) == 4
    assert f"{FILES - 3} of {FILES} files verified" in report and "3 differ" in report


@pytest.mark.parametrize("text, key, line", [
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nzero_fracton = 0.2\n', "suite.zero_fracton", 5),
    ('title = "x"\n[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\n', "title", 1),
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nseeds = ["1-3", # first\n  "9-4"]\n', "suite.seeds[1]", 6),
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nseeds = ["1,2", \'[3]"\', "4-4", "2"]\n',
     "suite.seeds[1]", "5:17"),  # strings and brackets inside strings are skipped
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nseeds = ["1,2", \'3\', "4-4", "2"]\n',
     "suite.seeds[3]", "5:29"),
    ('[suite]\nbase = "small.min"\nk = [2,\n  0]\nmethod = "spread"\n', "suite.k[1]", 4),
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nzero_fraction = [0.1, 1.5]\n',
     "suite.zero_fraction[1]", 5),
    ('[suite]\nbase = ["small.min", "missing.min"]\nk = 2\nmethod = "spread"\n', "suite.base[1]", 2),
    ('[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\ncap_band = [0.5, 1]\n', "suite.cap_band", 5),
    ('[suite]\nbase = "small.min"\nmethod = "spread"\n', "suite.k", 1),
])
def test_refusals_name_the_key_and_its_line_before_any_work(suite_file, tmp_path, capsys, text, key, line):
    bad = tmp_path / "bad.toml"
    bad.write_text(text)
    assert run_suite(bad, tmp_path / "never") == 2
    message = capsys.readouterr().err
    assert f"{bad}:{line}:" in message and f": {key}: " in message
    assert not (tmp_path / "never").exists()


def test_interrupt_leaves_complete_files_and_a_manifest_listing_exactly_them(tmp_path):
    write_min(os.fspath(tmp_path / "mid.min"), nodes=20_000, arcs=200_000, seed=3)
    suite = tmp_path / "long.toml"
    suite.write_text('[suite]\nbase = "mid.min"\nk = 8\nmethod = "beta-binomial"\nseeds = "1-40"\n'
                     "randomize_capacities = true\nrandomize_costs = true\n")
    out = tmp_path / "out"
    command = [sys.executable, "-m", "quendix_cli", "suite", os.fspath(suite), "-o", os.fspath(out), "-j", "2"]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not (out.exists() and any(out.glob("*.mcf"))):
        assert process.poll() is None and time.monotonic() < deadline, process.communicate()
        time.sleep(0.02)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=60)

    assert process.returncode == 130, err
    assert "stopping" in err
    listed = {entry["file"]: entry for entry in manifest_of(out)["instances"]}
    assert 1 <= len(listed) < 40
    assert instance_files(out) == sorted(listed)
    assert sorted(p.name for p in out.iterdir()) == sorted([*listed, "manifest.json", "summary.csv"])
    for name, entry in listed.items():
        assert sha256(out / name) == entry["sha256"]


def test_check_records_each_files_feasibility_as_quendix_check_finds_it(tmp_path, capsys):
    write_min(os.fspath(tmp_path / "sparse.min"), nodes=25, arcs=70, seed=4)  # commodities cut off
    write_min(os.fspath(tmp_path / "dense.min"), nodes=25, arcs=300, seed=4)
    suite = tmp_path / "checked.toml"
    suite.write_text('[suite]\nbase = ["sparse.min", "dense.min"]\nk = 4\nmethod = "beta-binomial"\n'
                     'seeds = "1-2"\nzero_fraction = [0, 0.45]\ncheck = true\n')
    out = tmp_path / "out"
    assert run_suite(suite, out, "-j", "2") == 0
    entries = manifest_of(out)["instances"]
    header = (out / "summary.csv").read_text().splitlines()[0].split(",")
    assert len(entries) == 8
    assert header[-3:] == ["each_commodity_feasible", "jointly_feasible", "infeasible_commodities"]
    assert {entry["each_commodity_feasible"] for entry in entries} == {True, False}
    jointly = sum(entry["jointly_feasible"] for entry in entries)
    assert f"jointly  {jointly} of 8 files with the commodities feasible together" in capsys.readouterr().out
    for entry in entries:
        status = main(["check", os.fspath(out / entry["file"])])
        assert (status == 0) == entry["each_commodity_feasible"], capsys.readouterr().out
        assert entry["each_commodity_feasible"] == (entry["infeasible_commodities"] == [])
        status = main(["check", "--joint", os.fspath(out / entry["file"])])
        assert (status == 0) == entry["jointly_feasible"], capsys.readouterr().out
        assert entry["jointly_feasible"] <= entry["each_commodity_feasible"]

    # A manifest written before the joint test ("feasible") still reads: verify checks it, and
    # a run remakes its files, which lack the joint test, and records them with it.
    document = manifest_of(out)
    for entry in document["instances"]:
        entry["feasible"] = entry.pop("each_commodity_feasible")
        del entry["jointly_feasible"]
    (out / "manifest.json").write_text(json.dumps(document))
    assert main(["verify", os.fspath(out / "manifest.json"), "-j", "2"]) == 0
    assert "8 of 8 files verified" in capsys.readouterr().out
    assert run_suite(suite, out, "-j", "2") == 0
    assert "made     8 files" in capsys.readouterr().out
    assert all("jointly_feasible" in entry and "feasible" not in entry for entry in manifest_of(out)["instances"])


def test_settings_that_do_not_use_the_seed_are_made_once_and_dry_run_lists_the_files(suite_file, tmp_path, capsys):
    suite = tmp_path / "plain.toml"
    suite.write_text('[suite]\nbase = "small.min"\nk = 2\nmethod = ["spread", "uniform"]\nseeds = [3, "9-10"]\n')
    out = tmp_path / "out"
    assert run_suite(suite, out, "--dry-run") == 0
    listed = capsys.readouterr().out.split()
    assert not out.exists()
    assert run_suite(suite, out, "-j", "1") == 0
    assert instance_files(out) == ["small_k2_spread_s03.mcf", "small_k2_spread_s09.mcf", "small_k2_spread_s10.mcf",
                                   "small_k2_uniform_s03.mcf"]
    assert sorted(listed) == [os.fspath(out / name) for name in instance_files(out)]
    assert "made once each, with seed 3" in capsys.readouterr().err
