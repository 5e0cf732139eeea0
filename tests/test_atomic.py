"""Files that appear only when complete: the parts the command-line tests cannot reach."""

import pytest
from quendix_tools.atomic import synced_meanwhile


def test_a_flush_that_fails_is_raised_when_the_block_ends(tmp_path):
    ran = []
    with pytest.raises(FileNotFoundError):
        with synced_meanwhile(str(tmp_path / "gone")):
            ran.append("block")
    assert ran == ["block"]

