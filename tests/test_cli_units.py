"""The command line's pure parts, called in-process: options to settings, seed lists to file
names, the room an instance needs, error texts from reader notes, file kinds from a head."""

import argparse
import json
import math
from pathlib import Path

import numpy as np
import pytest
import quendix
from quendix_cli import errors, generate, info
from quendix_cli.__main__ import build_parser
from quendix_cli.errors import CliError
from quendix_tools.arrays import network_arrays
from quendix_tools.file_kind import MIN, MULTI_COMMODITY, kind_of_head
from quendix_tools.settings import Method, Settings

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "netgen_small.min"


def generate_args(*options):
    return build_parser().parse_args(["generate", "in.min", "-o", "out.mcf", *options])


@pytest.mark.parametrize("options, expected", [
    (["-k", "3", "--method", "spread"], Settings(3, Method.SPREAD)),
    (["-k", "2", "--method", "beta-binomial", "--concentration", "0.5"],
     Settings(2, Method.BETA_BINOMIAL, concentration=0.5)),
    (["-k", "4", "--method", "uniform", "--randomize-capacities", "--cap-band", "0.5", "2", "--randomize-costs",
      "--zero-fraction", "0.25"],
     Settings(4, Method.UNIFORM, randomize_caps=True, cap_band=(0.5, 2.0), randomize_costs=True, zero_fraction=0.25)),
])
def test_settings_from_options(options, expected):
    assert generate.settings_from(generate_args(*options)) == expected


@pytest.mark.parametrize("options, mentioned", [
    (["-k", "0", "--method", "spread"], "-k"),
    (["-k", str(2**64), "--method", "spread"], "too large"),
    (["-k", "2", "--method", "spread", "--concentration", "2"], "--concentration"),
    (["-k", "2", "--method", "beta-binomial", "--concentration", "nan"], "--concentration"),
    (["-k", "2", "--method", "spread", "--cap-band", "0.5", "1"], "--randomize-capacities"),
    (["-k", "2", "--method", "spread", "--randomize-costs", "--cost-band", "2", "1"], "must not exceed"),
    (["-k", "2", "--method", "spread", "--randomize-costs", "--cost-band", "-1", "1"], "non-negative"),
    (["-k", "2", "--method", "spread", "--zero-fraction", "1"], "--zero-fraction"),
])
def test_settings_from_refuses(options, mentioned):
    with pytest.raises(CliError, match=mentioned):
        generate.settings_from(generate_args(*options))


def test_seed_plans_name_files_in_seed_order():
    spread = Settings(2, Method.SPREAD)
    plan = generate.seed_plan(None, "8-10,99", spread, force=False)
    names = [path.name for _, path in plan.outputs(Path("out/inst.mcf"))]
    assert names == ["inst_s08.mcf", "inst_s09.mcf", "inst_s10.mcf", "inst_s99.mcf"]
    assert sorted(names) == names and plan.count == 4

    single = generate.seed_plan(None, None, spread, force=False)
    assert list(single.outputs(Path("x.mcf"))) == [(42, Path("x.mcf"))], "the module's default seed"
    assert generate.seed_plan(2**64 - 1, None, spread, False).ranges == [range(2**64 - 1, 2**64)]
    with pytest.raises(CliError, match="outside"):
        generate.seed_plan(2**64, None, spread, False)


def test_seeds_without_randomness_refuse_or_write_once():
    fixed = Settings(3, Method.UNIFORM, zero_fraction=0.5)  # zeroing draws nothing either
    with pytest.raises(CliError, match="same instance") as refused:
        generate.seed_plan(None, "1-4", fixed, force=False)
    assert "--force" in refused.value.hint
    once = generate.seed_plan(None, "1-4", fixed, force=True)
    assert list(once.outputs(Path("u.mcf"))) == [(1, Path("u.mcf"))]
    assert generate.seed_plan(None, "1-4", Settings(3, Method.UNIFORM, randomize_costs=True), False).count == 4


def test_room_counts_only_what_varies_per_commodity():
    net = network_arrays(quendix.load_min_instance(str(EXAMPLE)))
    rows, arcs = int(np.count_nonzero(net.supplies)), int(net.tail.size)
    plain = generate.room_needed(net, Settings(1000, Method.SPREAD))
    assert plain.memory == 8 * 1000 * rows
    varied = generate.room_needed(net, Settings(1000, Method.SPREAD, randomize_caps=True, randomize_costs=True))
    assert varied.memory == 8 * 1000 * (rows + 2 * arcs)
    with pytest.raises(CliError, match="would need at least") as refused:
        generate.check_room(plain, at_once=2, folder=Path("."), available_memory=plain.memory)
    assert "--jobs" in refused.value.hint
    generate.check_room(plain, at_once=1, folder=Path("."), available_memory=plain.memory)


class ReadError(OSError):
    pass


@pytest.mark.parametrize("message, notes, expected, hinted", [
    ("invalid digit found in string", ["/tmp/copy.txt:12: field 4 (upper bound)"],
     "data.min:12: field 4 (upper bound): invalid digit found in string", "sign and decimal digits"),
    ("range end index 8 out of range for slice of length 7", ["/tmp/copy.txt:5"],
     "data.min:5: range end index 8 out of range for slice of length 7", "per-commodity values"),
    ("stream did not contain valid UTF-8", [], "cannot load data.min: stream did not contain valid UTF-8", "UTF-8"),
    ("No such file or directory (os error 2)", ["unrelated note"],
     "cannot load data.min: No such file or directory (os error 2)", None),
])
def test_read_errors_point_at_the_line(message, notes, expected, hinted):
    exc = ReadError(message)
    for note in notes:
        exc.add_note(note)
    translated = errors.translated(exc, "cannot load data.min", "/tmp/copy.txt", "data.min")
    assert str(translated) == expected
    assert (translated.hint is None) if hinted is None else (hinted in translated.hint)


def test_missing_files_and_memory_errors_read_plainly():
    assert str(errors.translated(FileNotFoundError(2, "gone"), "cannot load x", "x", "x")) == "x: no such file"
    failed = errors.translated(MemoryError("needs 12 GiB"), "cannot make out.mcf")
    assert str(failed) == "cannot make out.mcf: not enough memory (needs 12 GiB)" and "memory" in failed.hint


MARKER = "c Multicommodity flow generated by quendix\n"


@pytest.mark.parametrize("head, kind", [
    ("p min 3 2\na 1 2 0 5 1\n", MIN),
    ("c other tool\np min 3 2 2 1 0 2 1 0.25 42\n", MULTI_COMMODITY),
    (MARKER + "p min 3 2 2 1 0 2 1 0.25\n", MULTI_COMMODITY),  # a header that lost a field
    ("p min 3 2 2 1 0 2 1 0.25\n", MIN),
    (MARKER + "p min 2 1\n", MIN),
    (MARKER + "n 1 3 1 2\n", MULTI_COMMODITY),
    ("", MIN),
])
def test_kind_of_head(head, kind):
    assert kind_of_head(head.encode()) == kind


def test_commodity_rows_option_and_json_without_nan():
    assert info.commodity_rows(None) == info.DEFAULT_ROWS
    assert info.commodity_rows("all") is None and info.commodity_rows("3") == 3
    with pytest.raises(CliError):
        info.commodity_rows("-1")
    text = json.dumps(info.json_safe({"a": [math.nan, 1.5], "b": {"c": -math.inf}}), allow_nan=False)
    assert json.loads(text) == {"a": [None, 1.5], "b": {"c": None}}


def test_help_says_what_the_generator_does():
    text = build_parser()._subparsers._group_actions[0].choices["generate"].format_help()
    flat = " ".join(text.split())
    for fact in ("ceil(M / floor(M*F))", "at most half", "same for every seed", "K = 1 closes nothing",
                 "rounded up", "at least 1", "a negative cost becomes 1", "p min", "low and up",
                 "heterogeneity", "beta-binomial", "zero-padded"):
        assert fact in flat, fact


def test_parser_accepts_jobs_and_version():
    args = generate_args("-k", "2", "--method", "spread", "--jobs", "3")
    assert args.jobs == 3 and isinstance(args, argparse.Namespace)
    with pytest.raises(SystemExit) as shown:
        build_parser().parse_args(["--version"])
    assert shown.value.code == 0
