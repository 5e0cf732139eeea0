"""`quendix suite` and `quendix verify` against bad input and a hostile surrounding: FIFOs and
devices where files should be, two runs on one folder, SIGTERM and SIGKILL, edited manifests,
moved folders, lost Dask schedulers and workers. Real commands in real processes, real signals."""

import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest
from make_min import write_instance as write_min

from quendix_cli.__main__ import main
from quendix_tools.suite import manifest as manifest_module
from quendix_tools.suite.file import BaseFile
from quendix_tools.suite.folder import LOCK_NAME
from quendix_tools.suite.runner import job_cap

SMALL_SUITE = '[suite]\nbase = "small.min"\nk = 2\nmethod = "spread"\nseeds = "1-4"\nrandomize_costs = true\n'
# Files that take a moment each (about 0.1-0.3 s), so that a signal lands while some are made.
LONG_SUITE = ('[suite]\nbase = "mid.min"\nk = 8\nmethod = "beta-binomial"\nseeds = "1-16"\n'
              "randomize_capacities = true\nrandomize_costs = true\n")


def command(*arguments):
    return [sys.executable, "-m", "quendix_cli", *map(os.fspath, arguments)]


def manifest_of(folder):
    return json.loads((folder / "manifest.json").read_text())


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def leftovers(folder):
    """What a run must not leave behind: temporaries, the journal, the lock."""
    return sorted(p.name for p in folder.iterdir()
                  if p.name.startswith(".quendix-") or p.name == manifest_module.JOURNAL_NAME)


def assert_manifest_lists_exactly_the_files(folder):
    listed = {entry["file"]: entry for entry in manifest_of(folder)["instances"]}
    assert sorted(p.name for p in folder.glob("*.mcf")) == sorted(listed)
    for name, entry in listed.items():
        assert sha256(folder / name) == entry["sha256"]
    return listed


@pytest.fixture
def small(tmp_path):
    write_min(os.fspath(tmp_path / "small.min"), nodes=30, arcs=150, seed=1)
    suite = tmp_path / "small.toml"
    suite.write_text(SMALL_SUITE)
    return suite


@pytest.fixture
def long_suite(tmp_path):
    write_min(os.fspath(tmp_path / "mid.min"), nodes=20_000, arcs=200_000, seed=3)
    suite = tmp_path / "long.toml"
    suite.write_text(LONG_SUITE)
    return suite


@contextlib.contextmanager
def running(arguments, **options):
    """A command in its own process, killed if the block leaves it running."""
    process = subprocess.Popen(command(*arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               **options)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.communicate()


def wait_for(condition, process, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


# --------------------------------------------------------------------------
# Only regular files are read; verify never hangs and never leaves the folder


def _fifo(path):
    os.mkfifo(path)


@pytest.mark.parametrize("fault, expected", [
    ("instance-link-to-dev-zero", "is a symbolic link (not followed); not read"),
    ("instance-fifo", "is not a regular file; not read"),
    ("instance-link-out-of-folder", "is a symbolic link (not followed); not read"),
    ("base-fifo", "cannot make it again: cannot load small.min: "),
    ("base-dev-zero", "cannot make it again: cannot load zero: "),
])
def test_verify_reads_only_regular_files_and_never_hangs(small, tmp_path, fault, expected):
    out = tmp_path / "out"
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    document = manifest_of(out)
    entry = document["instances"][0]
    target = out / entry["file"]
    if fault == "instance-link-to-dev-zero":
        target.unlink()
        target.symlink_to("/dev/zero")
    elif fault == "instance-fifo":
        target.unlink()
        _fifo(target)
    elif fault == "instance-link-out-of-folder":
        outside = tmp_path / "outside.mcf"
        shutil.move(target, outside)  # the same bytes, but out of the folder
        target.symlink_to(outside)
    elif fault == "base-fifo":
        (tmp_path / "fifo").mkdir()
        _fifo(tmp_path / "fifo" / "small.min")
        entry["base_path"] = "../fifo/small.min"
    else:
        entry["base"], entry["base_path"] = "zero", os.path.relpath("/dev/zero", out)
    (out / "manifest.json").write_text(json.dumps(document))

    result = subprocess.run(command("verify", out / "manifest.json", "-j", "1"), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 1, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith(entry["file"])]
    assert lines and expected in lines[0], result.stdout
    assert "3 of 4 files verified" in result.stdout


@pytest.mark.parametrize("edit, message", [
    ({"base_path": "/etc/shadow", "base": "shadow"}, "does not name the base file shadow relative to the folder"),
    ({"base_path": "../../etc/shadow"}, "base_path '../../etc/shadow' does not name the base file small.min"),
    ({"seed": 1.5}, "seed: must be a whole number"),
    ({"seed": -1}, "seed: must be a whole number"),
    ({"zero_fraction": 2.0}, "zero_fraction: must lie from 0 (no zeroing) up to below 1, not 2.0"),
    ({"k": 0}, "k: must be a whole number of at least 1, not 0"),
    ({"method": "gaussian"}, "unknown method 'gaussian'"),
    ({"cap_band": [0.5, 1.0]}, "cap_band: given although randomize_capacities = false"),
    ({"cost_band": [2.0, 1.0]}, "cost_band: A (2.0) must not exceed B (1.0)"),
    ({"sha256": "not a hash"}, "sha256 is not a SHA-256"),
    ({"file": "../escape.mcf"}, "not a file in the folder"),
    ("duplicate", "instance 4 repeats the file"),
])
def test_verify_refuses_a_manifest_the_suite_file_rules_refuse(small, tmp_path, edit, message):
    out = tmp_path / "out"
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    document = manifest_of(out)
    if edit == "duplicate":
        document["instances"].append(dict(document["instances"][1]))
    else:
        document["instances"][1].update(edit)
    (out / "manifest.json").write_text(json.dumps(document))
    result = subprocess.run(command("verify", out / "manifest.json", "-j", "1"), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 2
    assert len(result.stderr.splitlines()) == 1 and message in result.stderr, result.stderr
    assert result.stdout == ""


def _huge(path):
    with open(path, "wb") as stream:  # sparse: no disk, but the size of a 300 MiB manifest
        stream.truncate(manifest_module.MAX_MANIFEST_BYTES + (44 << 20))


@pytest.mark.parametrize("make, message", [
    (_huge, "300 MiB, larger than the 256 MiB a manifest may have"),
    (_fifo, "manifest.json: is not a regular file"),
    (lambda path: path.symlink_to("/dev/zero"), "manifest.json: is not a regular file"),
])
def test_verify_refuses_a_manifest_it_cannot_read_whole_before_reading_it(tmp_path, make, message):
    manifest = tmp_path / "manifest.json"
    make(manifest)
    result = subprocess.run(command("verify", manifest), capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert len(result.stderr.splitlines()) == 1 and result.stderr.strip().endswith(message), result.stderr


# --------------------------------------------------------------------------
# Bases that give no network


@pytest.mark.parametrize("base, make, message", [
    ("/etc/passwd", None, "/etc/passwd has no problem line (p min N M)"),
    ("empty.min", lambda p: p.write_text(""), "has no problem line"),
    ("no-arcs.min", lambda p: p.write_text("p min 3 0\nn 1 5\nn 3 -5\n"), "no-arcs.min has no arc lines"),
    ("words.min", lambda p: p.write_text("hello world\n" * 10), "has no problem line"),
    ("fifo.min", _fifo, "not a regular file"),
    ("/dev/zero", None, "not a regular file: /dev/zero"),
])
def test_a_base_that_is_no_network_is_refused_at_its_place(tmp_path, base, make, message):
    write_min(os.fspath(tmp_path / "good.min"), nodes=10, arcs=30, seed=1)
    if make is not None:
        make(tmp_path / base)
    suite = tmp_path / "bad.toml"
    suite.write_text(f'[suite]\nk = 2\nmethod = "spread"\nbase = ["good.min",\n  "{base}"]\n')
    result = subprocess.run(command("suite", suite, "-o", tmp_path / "out"), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2
    assert result.stderr.startswith(f"quendix: error: {suite}:5:3: suite.base[1]: "), result.stderr
    assert message in result.stderr and len(result.stderr.splitlines()) == 1
    assert not (tmp_path / "out").exists()


# --------------------------------------------------------------------------
# One run per folder; signals; leftovers


def test_a_second_run_on_a_busy_folder_is_refused_naming_the_holder(long_suite, small, tmp_path):
    out = tmp_path / "out"
    with running(["suite", long_suite, "-o", out, "-j", "1"]) as first:
        wait_for(lambda: any(out.glob("*.mcf")), first)
        second = subprocess.run(command("suite", small, "-o", out, "-j", "1"), capture_output=True, text=True,
                                timeout=60)
        assert second.returncode == 2
        assert len(second.stderr.splitlines()) == 1
        assert f"is in use by another suite run (pid {first.pid} on " in second.stderr
        assert "long.toml" in second.stderr  # the holder's command
        first.send_signal(signal.SIGINT)
        first.communicate(timeout=60)
    assert first.returncode == 130
    listed = assert_manifest_lists_exactly_the_files(out)
    assert all(name.startswith("mid_") for name in listed)  # nothing of the refused suite
    assert leftovers(out) == []
    # the folder is free again
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_stopped_run_lists_exactly_its_complete_files_and_resumes(long_suite, tmp_path, stop, status):
    out = tmp_path / "out"
    with running(["suite", long_suite, "-o", out, "-j", "2"]) as process:
        wait_for(lambda: len(list(out.glob("*.mcf"))) >= 2, process)
        process.send_signal(stop)
        _, err = process.communicate(timeout=60)
    assert process.returncode == status, err
    assert "stopping: finishing the" in err
    listed = assert_manifest_lists_exactly_the_files(out)
    assert 2 <= len(listed) < 16
    assert leftovers(out) == []
    before = {name: (out / name).stat().st_ino for name in listed}
    resumed = subprocess.run(command("suite", long_suite, "-o", out, "-j", "2"), capture_output=True, text=True,
                             timeout=600)
    assert resumed.returncode == 0, resumed.stderr
    assert re.search(rf"^skipped +{len(listed)} files?", resumed.stdout, re.M), resumed.stdout
    assert {name: (out / name).stat().st_ino for name in listed} == before
    assert len(assert_manifest_lists_exactly_the_files(out)) == 16


def test_after_sigkill_a_resume_keeps_the_journaled_files_and_removes_the_temporaries(long_suite, tmp_path):
    out = tmp_path / "out"
    with running(["suite", long_suite, "-o", out, "-j", "2"]) as process:
        wait_for(lambda: len(list(out.glob("*.mcf"))) >= 3 and any(out.glob(".quendix-*.part")), process)
        process.kill()
        process.communicate(timeout=60)
    # The files made since the manifest's last rewrite are in the journal.
    journal = out / manifest_module.JOURNAL_NAME
    lines = journal.read_text().splitlines() if journal.exists() else []
    recorded = {json.loads(line)["file"] for line in lines if line.strip()}
    recorded |= {entry["file"] for entry in manifest_of(out)["instances"]}
    assert recorded
    # (a file renamed into place just before the kill, not yet recorded, is made again)
    assert recorded <= {p.name for p in out.glob("*.mcf")}
    assert any(out.glob(".quendix-*.part"))  # the kill left a file half-written
    made = sorted(recorded)
    inodes = {name: (out / name).stat().st_ino for name in made}

    resumed = subprocess.run(command("suite", long_suite, "-o", out, "-j", "2"), capture_output=True, text=True,
                             timeout=600)
    assert resumed.returncode == 0, resumed.stderr
    # every complete file, journaled or in the manifest
    assert re.search(rf"^skipped +{len(made)} files?", resumed.stdout, re.M), resumed.stdout
    assert {name: (out / name).stat().st_ino for name in made} == inodes
    assert len(assert_manifest_lists_exactly_the_files(out)) == 16
    assert leftovers(out) == []


def test_stale_temporaries_of_dead_runs_are_removed_under_the_lock(small, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / ".quendix-small_k2_spread_s1.mcf.0badc0de.part").write_text("half")
    (out / ".quendix-manifest.json.12345678.part").write_text("{")
    (out / ".quendix-verify-abc123").mkdir()
    (out / ".quendix-verify-abc123" / "x.mcf").write_text("old scratch")
    (out / ".quendix-other-thing").write_text("not ours: not a temporary's name")
    (out / LOCK_NAME).write_text('{"pid": 999999999}')  # left by a run killed with SIGKILL
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    assert leftovers(out) == [".quendix-other-thing"]


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGKILL])
def test_verify_scratch_lives_in_tmpdir_and_no_stop_leaves_it(long_suite, tmp_path, stop):
    out = tmp_path / "out"
    long_suite.write_text(LONG_SUITE.replace('"1-16"', '"1-8"'))
    assert main(["suite", os.fspath(long_suite), "-o", os.fspath(out), "-j", "2"]) == 0
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    folder_before = sorted(p.name for p in out.iterdir())
    environment = {**os.environ, "TMPDIR": os.fspath(scratch)}
    with running(["verify", out / "manifest.json", "-j", "2"], env=environment) as process:
        wait_for(lambda: any(scratch.glob("quendix-verify-*/*")), process)
        os.kill(process.pid, stop)
        out_text, err = process.communicate(timeout=60)
    if stop == signal.SIGTERM:
        assert process.returncode == 143, err
        assert "unchecked (interrupted)" in out_text and ", 0 differ," in out_text
        assert err.rstrip().endswith("quendix: terminated")
        assert list(scratch.iterdir()) == []
    else:
        assert process.returncode == -signal.SIGKILL
        assert list(scratch.glob("quendix-verify-*"))  # killed: nothing could clean up
    assert sorted(p.name for p in out.iterdir()) == folder_before  # the suite folder is only read

    again = subprocess.run(command("verify", out / "manifest.json", "--sample", "1", "-j", "1"),
                           capture_output=True, text=True, env=environment, timeout=120)
    assert again.returncode == 0 and "1 of 1 files verified" in again.stdout
    assert list(scratch.iterdir()) == []  # the dead run's scratch is gone too


def test_verify_stopped_with_ctrl_c_reports_unchecked_files_not_differences(long_suite, tmp_path):
    long_suite.write_text(LONG_SUITE.replace('"1-16"', '"1-8"'))
    out = tmp_path / "out"
    assert main(["suite", os.fspath(long_suite), "-o", os.fspath(out), "-j", "2"]) == 0
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    environment = {**os.environ, "TMPDIR": os.fspath(scratch)}
    with running(["verify", out / "manifest.json", "-j", "1"], env=environment) as process:
        wait_for(lambda: any(scratch.glob("quendix-verify-*/*")), process)
        process.send_signal(signal.SIGINT)
        out_text, err = process.communicate(timeout=60)
    assert process.returncode == 130, err
    summary = out_text.splitlines()[-1]
    assert ", 0 differ, " in summary and "unchecked (interrupted)" in summary
    assert "differs" not in out_text and "not made again" not in out_text


def test_verify_of_a_moved_folder_names_the_missing_base_and_the_hint(small, tmp_path):
    out = tmp_path / "out"
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    moved = tmp_path / "elsewhere" / "deeper" / "copy"
    shutil.copytree(out, moved)
    result = subprocess.run(command("verify", moved / "manifest.json", "-j", "1"), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert lines[:4] == [f"{entry['file']}: cannot make again: base not found"
                         for entry in manifest_of(moved)["instances"]]
    assert "0 of 4 files verified" in lines[4] and "0 differ" in lines[4]
    assert "4 cannot be made again (base not found)" in lines[4]
    assert lines[5].startswith("hint: ") and "--bases FOLDER" in lines[5]
    with_bases = subprocess.run(command("verify", moved / "manifest.json", "--bases", tmp_path, "-j", "1"),
                                capture_output=True, text=True, timeout=120)
    assert with_bases.returncode == 0 and "4 of 4 files verified" in with_bases.stdout


def test_verify_works_on_a_read_only_copy(small, tmp_path):
    if shutil.which("unshare") is None or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        pytest.skip("no mount namespace to make a read-only folder in")
    out = tmp_path / "out"
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    # A read-only bind mount of the folder, seen only by this command (its own mount namespace).
    script = ('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && shift && "$@"')
    for arguments, status, expected in [
        (["verify", out / "manifest.json", "-j", "1"], 0, "4 of 4 files verified"),
        (["suite", small, "-o", out, "-j", "1"], 2, f"quendix: error: cannot write in {out}: Read-only file system"),
    ]:
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", out, *command(*arguments)],
                                capture_output=True, text=True, env={**os.environ, "TMPDIR": os.fspath(scratch)},
                                timeout=120)
        assert result.returncode == status, result.stderr
        assert expected in result.stdout + result.stderr
        if status == 2:
            assert len(result.stderr.splitlines()) == 1
    assert list(scratch.iterdir()) == []


# --------------------------------------------------------------------------
# Names change, instances do not


def test_widening_the_seeds_renames_the_files_already_made_instead_of_making_them_again(small, tmp_path, capsys):
    out = tmp_path / "out"
    small.write_text(SMALL_SUITE.replace('"1-4"', '"1-9"'))
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    before = {entry["seed"]: (out / entry["file"]).stat().st_ino for entry in manifest_of(out)["instances"]}
    assert sorted(p.name for p in out.glob("*.mcf"))[0] == "small_k2_spread_costs0.8-1.2_s1.mcf"
    capsys.readouterr()

    small.write_text(SMALL_SUITE.replace('"1-4"', '"1-10"'))
    # one file renamed already, as a run stopped between its renames and the manifest's rewrite leaves it
    os.rename(out / "small_k2_spread_costs0.8-1.2_s1.mcf", out / "small_k2_spread_costs0.8-1.2_s01.mcf")
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    table = capsys.readouterr()
    assert "made      1 file " in table.out and "skipped   9 files" in table.out
    assert "8 files already made were renamed" in table.err
    entries = manifest_of(out)["instances"]
    assert [entry["file"] for entry in entries] == [f"small_k2_spread_costs0.8-1.2_s{seed:02d}.mcf"
                                                    for seed in range(1, 11)]
    assert {entry["seed"]: (out / entry["file"]).stat().st_ino for entry in entries if entry["seed"] < 10} == before
    assert len(assert_manifest_lists_exactly_the_files(out)) == 10  # no orphan of the old names
    assert main(["verify", os.fspath(out / "manifest.json"), "-j", "1"]) == 0


# --------------------------------------------------------------------------
# Jobs bounded by what helps


def test_jobs_are_capped_at_the_cpus_and_the_free_memory(small, tmp_path):
    cpus = len(os.sched_getaffinity(0))
    base = BaseFile("a.min", "/a.min", "0" * 64, arcs=1_000_000)
    assert job_cap(1000, [base], 2, memory=1 << 40) == (cpus, f"this machine offers {cpus} CPUs")
    assert job_cap(1, [base], 2, memory=1 << 40) == (1, None)
    # 16 bytes per arc and commodity: 160 MB a job at K = 10, so 1 GiB holds 6 of them
    jobs, reason = job_cap(1000, [base], 10, memory=1 << 30)
    assert jobs == min(cpus, 6) and (cpus <= 6 or "each job needs at least" in reason)
    assert job_cap(1000, [BaseFile("a.min", "/a.min", "0" * 64, arcs=10 ** 12)], 10)[0] == 1
    result = subprocess.run(command("suite", small, "-o", tmp_path / "out", "--jobs", "1000"), capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0
    assert f"note: --jobs 1000 runs {cpus} at once: this machine offers {cpus} CPUs" in result.stderr


def test_a_resume_reads_the_journal_beside_the_manifest_and_skips_a_line_cut_short(small, tmp_path, capsys):
    out = tmp_path / "out"
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    document = manifest_of(out)
    entries = document["instances"]
    # As a run killed between two rewrites leaves it: two entries only in the journal, the
    # last line half-written.
    document["instances"] = entries[:2]
    (out / "manifest.json").write_text(json.dumps(document))
    lines = [json.dumps(entry) for entry in entries[2:]]
    (out / manifest_module.JOURNAL_NAME).write_text("\n".join(lines) + "\n" + lines[0][:40])
    inodes = {entry["file"]: (out / entry["file"]).stat().st_ino for entry in entries}
    assert main(["verify", os.fspath(out / "manifest.json"), "-j", "1"]) == 0  # verify reads the journal too
    assert "4 of 4 files verified" in capsys.readouterr().out
    assert main(["suite", os.fspath(small), "-o", os.fspath(out), "-j", "1"]) == 0
    assert re.search(r"^skipped +4 files", capsys.readouterr().out, re.M)
    assert {entry["file"]: (out / entry["file"]).stat().st_ino for entry in manifest_of(out)["instances"]} == inodes
    assert leftovers(out) == []


# --------------------------------------------------------------------------
# A Dask cluster that goes away


@pytest.fixture
def dask_cluster(tmp_path):
    """A scheduler and one worker (no nanny, so that a killed worker stays dead), each its own
    process; both stopped at the end."""
    dask = os.path.join(os.path.dirname(sys.executable), "dask")
    info = tmp_path / "scheduler.json"
    processes = []
    try:
        processes.append(subprocess.Popen([dask, "scheduler", "--scheduler-file", info, "--port", "0",
                                           "--no-dashboard"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while not info.exists() or not info.read_text().strip():
            assert time.monotonic() < deadline and processes[0].poll() is None
            time.sleep(0.1)
        processes.append(subprocess.Popen([dask, "worker", "--scheduler-file", info, "--no-nanny", "--nthreads", "1",
                                           "--no-dashboard"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        address = json.loads(info.read_text())["address"]
        from distributed import Client

        with Client(address, timeout=30) as client:
            client.wait_for_workers(1, timeout=60)
        yield address, processes[0], processes[1]
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()


@pytest.mark.parametrize("victim, message", [
    ("worker", "quendix: error: no Dask worker for 3 s; giving up; the files made so far are in "),
    ("scheduler", "quendix: error: lost the Dask scheduler at tcp://"),
])
def test_a_lost_cluster_ends_the_run_in_one_line_with_the_finished_files_recorded(long_suite, tmp_path, dask_cluster,
                                                                                 victim, message):
    address, scheduler, worker = dask_cluster
    out = tmp_path / "out"
    with running(["suite", long_suite, "-o", out, "--dask", address, "--worker-wait", "3"]) as process:
        wait_for(lambda: len(list(out.glob("*.mcf"))) >= 2, process, seconds=120)
        (worker if victim == "worker" else scheduler).kill()
        killed = time.monotonic()
        _, err = process.communicate(timeout=90)
    assert process.returncode == 2
    assert err.splitlines() == [err.strip()] and err.startswith(message), err
    assert time.monotonic() - killed < 30
    listed = {entry["file"] for entry in manifest_of(out)["instances"]}
    assert listed and listed <= {p.name for p in out.glob("*.mcf")}
    # A later run here removes what the killed worker left half-written, keeps what is recorded.
    resumed = subprocess.run(command("suite", long_suite, "-o", out, "-j", "2"), capture_output=True, text=True,
                             timeout=600)
    assert resumed.returncode == 0, resumed.stderr
    assert re.search(rf"^skipped +{len(listed)} files?", resumed.stdout, re.M), resumed.stdout
    assert len(assert_manifest_lists_exactly_the_files(out)) == 16
    assert leftovers(out) == []


def test_a_result_lost_with_its_worker_ends_the_wait_instead_of_hanging(dask_cluster):
    # The task finished, but its result lived on the worker killed before it was fetched: Dask
    # would run the task again once a worker came, so fetching it waits on the cluster.
    from quendix_tools.suite.runner import ClusterError, DaskPool

    address, _, worker = dask_cluster
    pool = DaskPool(address, worker_wait=1)
    try:
        future = pool._client.submit(dict, made=1, pure=False)
        assert pool.wait([future], 60) == {future}
        worker.kill()
        worker.wait()
        raised: list[BaseException] = []

        def fetch() -> None:
            try:
                pool.result(future)
            except BaseException as exc:  # noqa: BLE001 - handed to the test's thread
                raised.append(exc)

        fetching = threading.Thread(target=fetch, daemon=True)
        fetching.start()
        fetching.join(30)
        assert not fetching.is_alive(), "fetching a lost result hangs"
        assert len(raised) == 1 and isinstance(raised[0], ClusterError), raised
        assert str(raised[0]) == "no Dask worker for 1 s; giving up"
    finally:
        pool.close()
