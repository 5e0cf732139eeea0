import os
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

# The tests share a two-core machine with builds and other test runs: a slow moment there is
# not a fault of the code under test.
settings.register_profile("shared-machine", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("shared-machine")

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))


@pytest.fixture
def write_file(tmp_path):
    """Writes text (or bytes) to a fresh file and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content, name=None):
        path = tmp_path / (name or f"f{next(counter)}.txt")
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_bytes(content.encode("utf-8"))
        return os.fspath(path)

    return write


@pytest.fixture
def internal_error():
    """The module's internal-error exception type (not in its namespace; the companion names it)."""
    from quendix_tools import InternalError

    return InternalError
