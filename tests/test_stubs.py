"""The type stubs against the built module, and the command line against the stubs."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import quendix

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "quendix.pyi"
ALLOWLIST = ROOT / "tests" / "stubtest_allowlist.txt"


@pytest.fixture
def stub_path(tmp_path):
    """A folder holding only the stub: mypy refuses site-packages itself as a search path."""
    folder = tmp_path / "stubs"
    folder.mkdir()
    shutil.copy(STUB, folder)
    return folder


def run_mypy(module, *args, stub_path, cwd):
    env = dict(os.environ, MYPYPATH=str(stub_path))
    return subprocess.run([sys.executable, "-m", module, *map(str, args)], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=600)


def test_stub_is_installed_beside_the_module():
    installed = Path(quendix.__file__).with_name("quendix.pyi")
    assert installed.is_file(), "the install rule did not copy the stub"
    assert installed.read_bytes() == STUB.read_bytes(), "the installed stub is stale; reinstall the package"


def test_stub_matches_the_module(tmp_path, stub_path):
    result = run_mypy("mypy.stubtest", "quendix", "--allowlist", ALLOWLIST, stub_path=stub_path, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_command_line_type_checks_against_the_stub(tmp_path, stub_path):
    result = run_mypy("mypy", "--strict", "--cache-dir", tmp_path / "cache", ROOT / "python",
                      stub_path=stub_path, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
