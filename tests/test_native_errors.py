"""Native failures as Python exceptions: one translator and one internal-error type for both
extension modules (quendix and quendix_tools._native)."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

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


INSTANCES = Path(__file__).resolve().parents[2] / "shared" / "instances"


@pytest.fixture(scope="module")
def two_instances():
    """A small instance with data made from it, and a larger, unrelated instance."""
    small = quendix.load_min_instance(os.fspath(INSTANCES / "netgen_8_08a.min"))
    large = quendix.load_min_instance(os.fspath(INSTANCES / "netgen_klingman.min"))
    return small, quendix.generate_multi_commodity_data(small, 3, 1, randomize_caps=True), large


@pytest.mark.parametrize("earlier", [None, b"an earlier file\n"], ids=["no file", "existing file"])
def test_saving_data_of_another_instance_is_refused_before_the_file_is_touched(
    tmp_path, internal_error, two_instances, earlier
):
    small, data, large = two_instances
    path = tmp_path / "out.mcf"
    if earlier is not None:
        path.write_bytes(earlier)
    with pytest.raises(internal_error) as info:
        quendix.save_multi_commodity_instance(os.fspath(path), large, data)
    assert info.value.args == ("no entry found for key",)
    assert (path.read_bytes() if path.exists() else None) == earlier
    # The data's own instance writes it whole, over the earlier file too.
    quendix.save_multi_commodity_instance(os.fspath(path), small, data)
    assert len(quendix.load_multi_commodity_instance(os.fspath(path)).capacities) == len(small.edges)


def test_saving_empty_lists_is_refused_before_the_file_is_made(tmp_path, internal_error, write_file):
    instance = quendix.load_min_instance(write_file("a 1 2 0 1 1\n"))  # no supplies: K = 0 splits nothing
    path = tmp_path / "out.mcf"
    with pytest.raises(internal_error) as info:
        quendix.save_multi_commodity_instance(
            os.fspath(path), instance, quendix.generate_multi_commodity_data(instance, 0, 1)
        )
    assert info.value.args == ("range end index 1 out of range for slice of length 0",)
    assert not path.exists()


MADE_FROM = "n 1 3\nn 2 -3\na 1 2 0 5 1\na 2 1 0 7 1\n"


@pytest.mark.parametrize(
    ("other", "mismatch"),
    [
        ("n 1 3\nn 2 -3\na 1 2 0 5 1\n", "it has 2 arcs, the instance 1"),
        ("n 1 3\nn 2 -3\na 1 2 0 5 1\na 2 3 0 7 1\n",
         "arc 1 is 2 -> 1 (up 7) in the data, 2 -> 3 (up 7) in the instance"),
        ("n 1 3\nn 2 -3\na 1 2 0 5 1\na 2 1 0 8 1\n",
         "arc 1 is 2 -> 1 (up 7) in the data, 2 -> 1 (up 8) in the instance"),
        ("n 1 3\nn 3 -3\na 1 2 0 5 1\na 2 1 0 7 1\n", "node 2 of its partition has no supply in the instance"),
    ],
    ids=["arc count", "arc ends", "arc bound", "partition node"],
)
def test_heterogeneity_refuses_an_instance_the_data_was_not_made_from(write_file, other, mismatch):
    instance = quendix.load_min_instance(write_file(MADE_FROM))
    data = quendix.generate_multi_commodity_data(instance, 3, 2, seed=4)
    assert _native.heterogeneity(data, instance) == quendix.compute_commodity_demand_heterogeneity(
        data.supply_partition, instance.supplies
    )
    with pytest.raises(ValueError) as info:
        _native.heterogeneity(data, quendix.load_min_instance(write_file(other)))
    assert str(info.value) == "the data was not made from this instance: " + mismatch


def test_heterogeneity_refuses_a_larger_unrelated_instance(two_instances):
    small, data, large = two_instances
    with pytest.raises(ValueError) as info:
        _native.heterogeneity(data, large)
    assert str(info.value) == "the data was not made from this instance: it has 2048 arcs, the instance 5000"
