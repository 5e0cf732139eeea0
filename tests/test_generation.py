"""A run of instances in-process (quendix_tools.generation and the settings' rules): seed plans,
the room a run needs, job counts, the ordered runner, and what a run refuses before any work."""

import math
import re
import os
import shutil
import threading
import time
from pathlib import Path

import pytest
import quendix
from quendix_tools import _native
from quendix_tools.arrays import commodity_arrays, network_arrays
from quendix_tools.generation import batch, write_instance
from quendix_tools.generation.errors import InputUnfit, InstanceFailed, RoomError, SameInstanceForEverySeed, \
    SeedListRefused
from quendix_tools.generation.jobs import TaskFailed, cap_jobs, run_in_order
from quendix_tools.generation.room import Room, check_room, room_needed
from quendix_tools.settings import INT64_MAX, Method, Settings, SettingsError, zeroing_closes
from quendix_tools.stats import closed_arcs_per_commodity

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "netgen_small.min"
GiB = 1 << 30


@pytest.fixture(scope="module")
def example():
    return quendix.load_min_instance(str(EXAMPLE))


# -- settings --------------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("settings, field, message", [
    (Settings(0, Method.SPREAD), "num_commodities", "must be a whole number of at least 1, not 0"),
    (Settings(2**64, Method.SPREAD), "num_commodities", "is too large"),
    (Settings(True, Method.SPREAD), "num_commodities", "whole number"),
    (Settings(2, 1), "method", "must be one of spread, uniform, beta-binomial"),
    (Settings(2, Method.BETA_BINOMIAL, concentration=0.0), "concentration", "positive"),
    (Settings(2, Method.BETA_BINOMIAL, concentration=math.inf), "concentration", "positive"),
    (Settings(2, Method.SPREAD, cap_band=(-1.0, 1.0)), "cap_band", "non-negative"),
    (Settings(2, Method.SPREAD, cost_band=(0.5, math.nan)), "cost_band", "finite"),
    (Settings(2, Method.SPREAD, cost_band=(2.0, 1.0)), "cost_band", "A (2.0) must not exceed B (1.0)"),
    (Settings(2, Method.SPREAD, zero_fraction=1.0), "zero_fraction", "from 0 (no zeroing) up to below 1"),
    (Settings(2, Method.SPREAD, zero_fraction=-0.1), "zero_fraction", "from 0"),
    (Settings(2, Method.SPREAD, zero_fraction=math.nan), "zero_fraction", "from 0"),
])
def test_settings_check_names_the_field_and_leaves_it_out_of_the_message(settings, field, message):
    with pytest.raises(SettingsError) as refused:
        settings.check()
    assert refused.value.field == field and message in refused.value.message
    assert field not in refused.value.message, "callers prefix their own name for the field"


def test_zero_fraction_zero_means_no_zeroing_everywhere():
    assert Settings(2, Method.SPREAD, zero_fraction=0) == Settings(2, Method.SPREAD)
    Settings(2, Method.SPREAD, zero_fraction=0.0).check()
    Settings(3, Method.UNIFORM, cap_band=(0.5, 0.5), randomize_caps=True).check()  # A = B: every value is A times


@pytest.mark.parametrize("settings, largest, field", [
    (Settings(2, Method.SPREAD, randomize_costs=True, cost_band=(1e308, 1e308)), (10, 10), "cost_band"),
    (Settings(2, Method.SPREAD, randomize_caps=True, cap_band=(1.0, 2.0)), (INT64_MAX // 2 + 1, 1), "cap_band"),
])
def test_bands_that_leave_int64_on_the_input_are_refused(settings, largest, field):
    with pytest.raises(SettingsError) as refused:
        settings.check_values(*largest)
    assert refused.value.field == field and "64-bit" in refused.value.message


def test_bands_that_fit_or_are_not_used_pass():
    Settings(2, Method.SPREAD, randomize_caps=True, cap_band=(1.0, 2.0)).check_values(INT64_MAX // 4, 1)
    Settings(2, Method.SPREAD, cost_band=(1e308, 1e308)).check_values(10, 10)  # costs copied: band unused
    Settings(2, Method.SPREAD, randomize_costs=True, cost_band=(1e308, 1e308)).check_values(10, -5)  # become 1


@pytest.mark.parametrize("settings, num_arcs, fields", [
    (Settings(1, Method.SPREAD), None, ["method"]),
    (Settings(1, Method.BETA_BINOMIAL, zero_fraction=0.2), 160, ["method", "zero_fraction"]),
    (Settings(1, Method.UNIFORM), 160, []),
    (Settings(3, Method.SPREAD, zero_fraction=0.9), 160, ["zero_fraction"]),
    (Settings(3, Method.SPREAD, zero_fraction=0.9), None, ["zero_fraction"]),
    (Settings(3, Method.SPREAD, zero_fraction=0.5), 160, []),
    (Settings(3, Method.SPREAD, zero_fraction=0.9), 3, []),  # an odd count: stride 2 reaches every arc
])
def test_notes_say_where_a_setting_changes_nothing(settings, num_arcs, fields):
    assert [note.field for note in settings.notes(num_arcs)] == fields


@pytest.mark.parametrize("fraction", [0.05, 0.3, 0.49, 0.5, 0.6, 0.9])
@pytest.mark.parametrize("arcs", [160, 7])
def test_zeroing_closes_what_the_module_closes(fraction, arcs, write_file):
    lines = [f"a {i % 5 + 1} {(i + 1) % 5 + 1} 0 9 1" for i in range(arcs)]
    instance = quendix.load_min_instance(write_file("p min 5 %d\nn 1 3\nn 2 -3\n" % arcs + "\n".join(lines) + "\n"))
    data = quendix.generate_multi_commodity_data(instance, 3, 0, cap_zero=True, cap_zero_param=fraction, seed=1)
    closed = closed_arcs_per_commodity(commodity_arrays(data)).tolist()
    expected = zeroing_closes(arcs, fraction)
    if (arcs, fraction) == (7, 0.9):  # 6 of 7 arcs each: some closed to all three, reopened for one
        assert max(closed) <= expected and min(closed) < expected
    else:
        assert closed == [expected] * 3


# -- seed plans --------------------------------------------------------------------------------------------------

def test_seed_plans_name_files_in_seed_order():
    spread = Settings(2, Method.SPREAD)
    plan = batch.seed_plan(None, "8-10,99", spread, force=False)
    names = [path.name for _, path in plan.outputs(Path("out/inst.mcf"))]
    assert names == ["inst_s08.mcf", "inst_s09.mcf", "inst_s10.mcf", "inst_s99.mcf"]
    assert sorted(names) == names and plan.count == 4
    single = batch.seed_plan(None, None, spread, force=False)
    assert list(single.outputs("x.mcf")) == [(42, Path("x.mcf"))], "the module's default seed"
    assert batch.seed_plan(2**64 - 1, None, spread, False).ranges == [range(2**64 - 1, 2**64)]


@pytest.mark.parametrize("seed, seeds, field, message", [
    (2**64, None, "seed", "outside"),
    (-1, None, "seed", "outside"),
    (None, "5-1", "seeds", "empty"),
    (None, "1-3,2", "seeds", "listed twice"),
    (None, "a-b", "seeds", "'a-b'"),
])
def test_bad_seeds_are_refused_naming_the_option_field(seed, seeds, field, message):
    with pytest.raises(SeedListRefused, match=message) as refused:
        batch.seed_plan(seed, seeds, Settings(2, Method.SPREAD), force=False)
    assert refused.value.field == field


def test_seeds_without_randomness_refuse_or_write_once():
    fixed = Settings(3, Method.UNIFORM, zero_fraction=0.5)  # zeroing draws nothing either
    with pytest.raises(SameInstanceForEverySeed, match="same instance"):
        batch.seed_plan(None, "1-4", fixed, force=False)
    once = batch.seed_plan(None, "1-4", fixed, force=True)
    assert list(once.outputs("u.mcf")) == [(1, Path("u.mcf"))] and once.collapsed
    assert batch.seed_plan(None, "1-4", Settings(3, Method.UNIFORM, randomize_costs=True), False).count == 4


# -- room and jobs -------------------------------------------------------------------------------------------------

def test_room_counts_every_arc_table_and_the_written_values(example):
    net = network_arrays(example)
    rows, arcs = sum(1 for s in net.supplies if s), int(net.tail.size)
    plain = room_needed(net, Settings(1000, Method.SPREAD))
    assert plain.memory == 1000 * (16 * arcs + 8 * rows), "capacities and costs are tables whether or not they vary"
    varied = room_needed(net, Settings(1000, Method.SPREAD, randomize_caps=True, randomize_costs=True))
    assert varied.memory == plain.memory and varied.file > plain.file
    written = quendix.generate_multi_commodity_data(example, 1000, 0, randomize_caps=True, randomize_costs=True)
    quendix.save_multi_commodity_instance(os.devnull, example, written)  # the estimate is a lower bound
    assert varied.file <= 2 * 1000 * (rows + 2 * arcs) + 10 * arcs


def test_check_room_refuses_one_instance_beyond_memory_and_a_run_beyond_the_disk(tmp_path):
    room = Room(memory=100, file=1000)
    check_room(room, files=1, folder=tmp_path, memory=100)
    with pytest.raises(RoomError, match="would need at least 100 bytes of memory"):
        check_room(room, files=1, folder=tmp_path, memory=99)
    # Other processes write and delete beside the test: keep well clear of the free space.
    fits = shutil.disk_usage(tmp_path).free // room.file
    with pytest.raises(RoomError, match=f"the run would write at least .* \\({2 * fits} files of at least"):
        check_room(room, files=2 * fits, folder=tmp_path, memory=None)
    check_room(room, files=fits // 2, folder=tmp_path, memory=None)


@pytest.mark.parametrize("requested, per_job, memory, cpus, jobs, reason", [
    (1, GiB, 8 * GiB, 2, 1, None),
    (2, GiB, 8 * GiB, 2, 2, None),
    (8, 0, None, 2, 2, "2 CPUs"),
    (1000, 100 << 20, GiB, 64, 10, "100.0 MiB of memory and 1.0 GiB is available"),
    (4, 3 * GiB, 8 * GiB, 64, 2, "3.0 GiB"),
    (4, 9 * GiB, 8 * GiB, 64, 1, "9.0 GiB"),  # one job always; refusing it is check_room's
    (3, GiB, None, 8, 3, None),  # memory unknown: only the CPUs bound
])
def test_cap_jobs_by_cpus_and_memory(requested, per_job, memory, cpus, jobs, reason, monkeypatch):
    from quendix_tools.generation import jobs as job_module

    if memory is None:
        monkeypatch.setattr(job_module, "available_memory", lambda: None)
    count = cap_jobs(requested, per_job, memory, cpus)
    assert count.jobs == jobs
    assert (count.reason is None) if reason is None else (reason in count.reason)


@pytest.mark.parametrize("jobs", [1, 2, 3])
def test_run_in_order_keeps_the_task_order(jobs):
    def slow_square(n):
        time.sleep(0.002 * (7 - n % 7))  # later tasks finish first
        return n * n

    assert list(run_in_order(slow_square, [(n,) for n in range(20)], jobs)) == [n * n for n in range(20)]


@pytest.mark.parametrize("jobs", [1, 2])
def test_run_in_order_stops_starting_tasks_after_a_failure(jobs):
    started = []
    lock = threading.Lock()

    def work(n):
        with lock:
            started.append(n)
        if n == 3:
            raise OSError("disk full")
        return n

    results = []
    with pytest.raises(TaskFailed) as failed:
        for result in run_in_order(work, ((n,) for n in range(1000)), jobs):
            results.append(result)
    assert failed.value.task == (3,) and isinstance(failed.value.__cause__, OSError)
    assert results == [0, 1, 2] and len(started) <= 3 + 2 * jobs, "at most the window ahead"


# -- a run -------------------------------------------------------------------------------------------------------

def prepared(instance, settings, tmp_path, seeds=None, jobs=1, memory=None, name="k.mcf"):
    plan = batch.seed_plan(None if seeds else 5, seeds, settings, force=False)
    return batch.prepare(instance, settings, plan, tmp_path / name, jobs, batch.Source(str(EXAMPLE)), memory)


@pytest.mark.parametrize("settings, seeds, memory, error, text", [
    (Settings(10_000_000, Method.SPREAD), None, None, RoomError, "GiB of memory"),
    (Settings(10**8, Method.SPREAD), None, None, RoomError, "of memory"),
    (Settings(2, Method.SPREAD), "1-100000000000", None, RoomError, "the run would write at least"),
    (Settings(2, Method.SPREAD, randomize_costs=True, cost_band=(1e308, 1e308)), None, None, SettingsError,
     "cost_band: B (1e+308) times the input's largest cost"),
    (Settings(2, Method.SPREAD), None, 1000, RoomError, "1000 bytes is available"),
])
def test_prepare_refuses_before_any_work(example, tmp_path, settings, seeds, memory, error, text):
    started = time.perf_counter()
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)").replace("+", r"\+")):
        prepared(example, settings, tmp_path, seeds, memory=memory)
    assert time.perf_counter() - started < 5, "refused from the counts, not after generating"
    assert list(tmp_path.iterdir()) == []


def test_prepare_refuses_zeroing_without_arcs_and_unwritable_outputs(write_file, tmp_path):
    arcless = quendix.load_min_instance(write_file("p min 2 0\nn 1 4\nn 2 -4\n"))
    with pytest.raises(SettingsError) as refused:
        prepared(arcless, Settings(2, Method.SPREAD, zero_fraction=0.5), tmp_path)
    assert refused.value.field == "zero_fraction" and "needs arcs to close" in refused.value.message
    with pytest.raises(InputUnfit, match="does not exist"):
        prepared(arcless, Settings(2, Method.SPREAD), tmp_path, name="no/such/k.mcf")


def test_prepare_lowers_jobs_to_what_fits_and_gives_notes(example, tmp_path):
    settings = Settings(1, Method.SPREAD, zero_fraction=0.9)
    room = room_needed(network_arrays(example), settings)
    run = prepared(example, settings, tmp_path, seeds="1-10", jobs=2, memory=room.memory + 1)
    assert run.jobs.jobs == 1 and "of memory" in run.jobs.reason
    assert [note.field for note in run.notes] == ["method", "zero_fraction"]
    assert prepared(example, settings, tmp_path, seeds="1-10", jobs=2, memory=2 * room.memory).jobs.jobs == \
        min(2, os.cpu_count() or 1)


@pytest.mark.parametrize("jobs", [1, 2])
def test_run_writes_every_seed_in_order_as_the_module_does(example, tmp_path, jobs):
    settings = Settings(3, Method.BETA_BINOMIAL, randomize_caps=True, zero_fraction=0.2)
    warnings = []
    reports = list(batch.run(prepared(example, settings, tmp_path, seeds="3,1-2", jobs=jobs), write_instance,
                             warnings.append))
    assert [(r.seed, Path(r.path).name) for r in reports] == [(3, "k_s3.mcf"), (1, "k_s1.mcf"), (2, "k_s2.mcf")]
    expected = tmp_path / "expected.mcf"
    quendix.save_multi_commodity_instance(str(expected), example, settings.generate(example, 1))
    assert (tmp_path / "k_s1.mcf").read_bytes() == expected.read_bytes()
    assert warnings == []  # the example is clean


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """200,000 arcs: many generator blocks and writer chunks."""
    lines = ["p min 500 200000"] + [f"n {i} {(-1) ** i * (i % 97 + 1) * 10}" for i in range(1, 101)]
    lines += [f"a {1 + i * 7 % 500} {1 + (i * 11 + 5) % 500} 0 {i % 400 + 1} {i % 23}" for i in range(200_000)]
    path = tmp_path_factory.mktemp("large") / "large.min"
    path.write_text("\n".join(lines) + "\n")
    return quendix.load_min_instance(str(path))


@pytest.mark.parametrize("settings", [
    Settings(4, Method.BETA_BINOMIAL, True, (0.5, 1.0), True, (0.8, 1.2), zero_fraction=0.3),
    Settings(3, Method.SPREAD, randomize_costs=True),
    Settings(1, Method.UNIFORM, randomize_caps=True, zero_fraction=0.5),
])
def test_generate_and_save_writes_what_the_module_writes(large, tmp_path, settings):
    expected = settings.generate(large, 5)
    quendix.save_multi_commodity_instance(str(tmp_path / "expected.mcf"), large, expected)
    data = settings.generate_and_save(large, 5, tmp_path / "both.mcf")
    assert (tmp_path / "both.mcf").read_bytes() == (tmp_path / "expected.mcf").read_bytes()
    assert isinstance(data, quendix.MultiCommodityData)
    assert data.supply_partition == expected.supply_partition
    ours, theirs = commodity_arrays(data), commodity_arrays(expected)
    assert (ours.capacities == theirs.capacities).all() and (ours.costs == theirs.costs).all()


def test_generate_and_save_raises_what_the_module_raises(example, tmp_path):
    arguments = Settings(2, Method.SPREAD).generator_arguments(1)
    missing = str(tmp_path / "no" / "k.mcf")
    with pytest.raises(OSError) as module_error:
        quendix.save_multi_commodity_instance(missing, example, quendix.generate_multi_commodity_data(example, 2, 0))
    with pytest.raises(type(module_error.value), match=re.escape(str(module_error.value))):
        _native.generate_and_save(example, missing, *arguments.values())
    unknown = {**arguments, "method": 7}
    with pytest.raises(BaseException) as module_error:
        quendix.generate_multi_commodity_data(example, **unknown)
    with pytest.raises(type(module_error.value), match=re.escape(str(module_error.value))):
        _native.generate_and_save(example, str(tmp_path / "k.mcf"), *unknown.values())
    for wrong in ([quendix.generate_multi_commodity_data(example, 2, 0), "k.mcf", *arguments.values()],
                  [example, "k.mcf", *list(arguments.values())[:-1]],
                  [example, "k.mcf", *{**arguments, "randomize_caps": 1}.values()]):
        with pytest.raises(TypeError):
            _native.generate_and_save(*wrong)


def test_a_failed_instance_names_its_file_and_seed_and_stops_the_run(example, tmp_path):
    calls = []

    def failing(instance, settings, seed, path):
        calls.append(seed)
        if seed == 2:
            raise MemoryError
        return write_instance(instance, settings, seed, path)

    run = prepared(example, Settings(2, Method.SPREAD), tmp_path, seeds="1-50")
    with pytest.raises(InstanceFailed, match=r"k_s02.mcf \(seed 2\): not enough memory; its tables need") as failed:
        list(batch.run(run, failing, print))
    assert failed.value.seed == 2 and failed.value.hint == "use fewer commodities" and calls == [1, 2]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["k_s01.mcf"]


def test_the_input_itself_is_never_an_output(tmp_path):
    source = tmp_path / "in.min"
    shutil.copy(EXAMPLE, source)
    instance = quendix.load_min_instance(str(source))
    plan = batch.seed_plan(1, None, Settings(2, Method.SPREAD), False)
    run = batch.prepare(instance, Settings(2, Method.SPREAD), plan, source, 1, batch.Source(str(source)))
    with pytest.raises(InputUnfit, match="is the input file"):
        list(batch.run(run, write_instance, print))
    assert source.read_bytes() == EXAMPLE.read_bytes()
