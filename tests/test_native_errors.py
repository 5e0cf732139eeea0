"""Native failures as Python exceptions: one translator and one internal-error type for both
extension modules (quendix and quendix_tools._native)."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

import quendix
from quendix_tools import _native

DOC = (
    "Raised when a precondition inside the native work is violated.\n\n"
    "Derived from BaseException so that `except Exception` does not swallow it."
)


def test_the_companion_exports_the_type_quendix_raises(internal_error):
    assert internal_error is _native.InternalError
    assert (internal_error.__name__, internal_error.__qualname__, internal_error.__module__) == (
        "InternalError",
        "InternalError",
        "quendix",
    )
    assert internal_error.__bases__ == (BaseException,)
    assert internal_error.__doc__ == DOC


# Each module is a shared object of its own: whichever needs the type first makes it, and the
# other must find that one, in a fresh interpreter either way round.
FIRST_QUENDIX = """
    import quendix
    try:
        quendix.split_supplies_uniform({1: 1}, 0)
    except BaseException as error:
        raised = type(error)
    from quendix_tools import _native
"""
FIRST_COMPANION = """
    from quendix_tools import _native
    import quendix
    try:
        quendix.split_supplies_uniform({1: 1}, 0)
    except BaseException as error:
        raised = type(error)
"""


@pytest.mark.parametrize("first", [FIRST_QUENDIX, FIRST_COMPANION], ids=["quendix first", "companion first"])
def test_one_type_whichever_module_makes_it(first):
    script = textwrap.dedent(first) + "print(raised is _native.InternalError, raised.__module__)\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "quendix"]


def test_an_internal_failure_of_the_companion_raises_the_shared_type():
    with pytest.raises(BaseException) as info:
        try:
            _native.raise_internal_error("no entry found for key")
        except Exception:  # noqa: BLE001 - must not catch it
            pytest.fail("the internal error must not be an Exception")
    assert type(info.value) is _native.InternalError
    assert info.value.args == ("no entry found for key",)
    with pytest.raises(TypeError):
        _native.raise_internal_error(42)
