"""The `quendix` command line, run as a separate process on small files."""

import fcntl
import json
import os
import pty
import struct
import subprocess
import sys
import termios
from pathlib import Path

import pytest
import quendix
from make_min import write_instance
from quendix_cli.__main__ import main

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "netgen_small.min"
METHODS = {"spread": 0, "uniform": 1, "beta-binomial": 2}


def run_cli(*args, cwd, **kwargs):
    return subprocess.run([sys.executable, "-m", "quendix_cli", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, timeout=300, **kwargs)


def succeeded(result):
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def min_file(tmp_path):
    path = tmp_path / "random.min"
    write_instance(str(path), nodes=30, arcs=150, seed=5)
    return path


def saved_by_module(path, instance, **settings):
    data = quendix.generate_multi_commodity_data(instance, **settings)
    quendix.save_multi_commodity_instance(str(path), instance, data)
    return data


# --- generate -------------------------------------------------------------------------------------------------------

GENERATE_CASES = [
    # (command-line options, the same settings as module arguments)
    (["--method", "spread"], {"method": 0}),
    (["--method", "uniform"], {"method": 1}),
    (["--method", "beta-binomial", "--concentration", "0.7"], {"method": 2, "concentration_param": 0.7}),
    (["--method", "beta-binomial", "--randomize-capacities", "--randomize-costs"],
     {"method": 2, "randomize_caps": True, "randomize_costs": True}),
    (["--method", "spread", "--randomize-capacities", "--cap-band", "0.5", "1.5",
      "--randomize-costs", "--cost-band", "1", "3", "--zero-fraction", "0.25"],
     {"method": 0, "randomize_caps": True, "cap_a": 0.5, "cap_b": 1.5, "randomize_costs": True, "cost_a": 1.0,
      "cost_b": 3.0, "cap_zero": True, "cap_zero_param": 0.25}),
]


@pytest.mark.parametrize("options, settings", GENERATE_CASES)
def test_generate_writes_what_the_module_writes(tmp_path, min_file, options, settings):
    output = tmp_path / "out.mcf"
    result = succeeded(run_cli("generate", min_file, "-k", 3, *options, "--seed", 11, "-o", output, cwd=tmp_path))

    instance = quendix.load_min_instance(str(min_file))
    expected = tmp_path / "expected.mcf"
    data = saved_by_module(expected, instance, num_commodities=3, seed=11, **settings)
    assert output.read_bytes() == expected.read_bytes()
    parsed = quendix.load_multi_commodity_instance(str(output))
    assert parsed.num_commodities == 3 and parsed.seed in (0, 11)

    [line] = result.stdout.splitlines()
    heterogeneity = quendix.compute_commodity_demand_heterogeneity(data.supply_partition, instance.supplies)
    closed = [sum(caps[k] == 0 for caps in data.capacities_by_arc.values()) for k in range(3)]
    for fact in (str(output), f"{len(instance.nodes)} nodes", f"{len(instance.edges)} arcs", "K=3",
                 f"{heterogeneity:.4f}", ", ".join(map(str, closed))):
        assert fact in line
    assert result.stderr == ""


def test_generate_uses_the_module_default_seed(tmp_path):
    output = tmp_path / "out.mcf"
    succeeded(run_cli("generate", EXAMPLE, "-k", 2, "--method", "spread", "-o", output, cwd=tmp_path))
    expected = tmp_path / "expected.mcf"
    saved_by_module(expected, quendix.load_min_instance(str(EXAMPLE)), num_commodities=2, method=0)
    assert output.read_bytes() == expected.read_bytes()


def test_generate_with_several_seeds_writes_one_reproducible_file_per_seed(tmp_path, min_file):
    options = ["-k", 4, "--method", "beta-binomial", "--randomize-costs", "--seeds", "3-5,9"]
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first = succeeded(run_cli("generate", min_file, *options, "-o", tmp_path / "a" / "inst.mcf", cwd=tmp_path))
    succeeded(run_cli("generate", min_file, *options, "-o", tmp_path / "b" / "inst.mcf", cwd=tmp_path))

    names = sorted(p.name for p in (tmp_path / "a").iterdir())
    assert names == sorted(f"inst_s{seed}.mcf" for seed in (3, 4, 5, 9))
    assert len(first.stdout.splitlines()) == 4
    assert first.stderr == "", "no progress bar without a terminal"
    instance = quendix.load_min_instance(str(min_file))
    contents = set()
    for name in names:
        again = (tmp_path / "b" / name).read_bytes()
        assert (tmp_path / "a" / name).read_bytes() == again
        seed = int(name.removeprefix("inst_s").removesuffix(".mcf"))
        assert quendix.load_multi_commodity_instance(str(tmp_path / "a" / name)).seed == seed
        saved_by_module(tmp_path / "expected.mcf", instance, num_commodities=4, method=2, randomize_costs=True,
                        seed=seed)
        assert again == (tmp_path / "expected.mcf").read_bytes()
        contents.add(again)
    assert len(contents) == len(names), "different seeds give different instances"

    single = tmp_path / "single.mcf"
    succeeded(run_cli("generate", min_file, *options[:-2], "--seed", 4, "-o", single, cwd=tmp_path))
    assert single.read_bytes() == (tmp_path / "a" / "inst_s4.mcf").read_bytes()


def test_progress_bar_appears_on_a_terminal_only(tmp_path):
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    try:
        result = subprocess.run([sys.executable, "-m", "quendix_cli", "generate", str(EXAMPLE), "-k", "2",
                                 "--method", "spread", "--seeds", "1-3", "-o", str(tmp_path / "out.mcf")],
                                cwd=tmp_path, stdout=subprocess.PIPE, stderr=terminal, text=True, timeout=300)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal side is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    assert result.returncode == 0
    assert b"3/3" in shown
    assert "3/3" not in result.stdout and len(result.stdout.splitlines()) == 3


# --- info -----------------------------------------------------------------------------------------------------------

HANDMADE_MIN = """c declared counts differ from the lines below
p min 9 7
n 1 12
n 4 -5
n 5 0
a 1 2 0 10 3
a 1 2 0 10 3
a 2 3 0 8 1
a 2 1 0 4 2
a 1 2 0 7 1
a 3 4 0 9 2
"""


def min_expectations(instance):
    supplies = instance.supplies
    shared = [len(arcs) for arcs in instance.arc_indices.values() if len(arcs) > 1]
    return {
        "declared": {"nodes": instance.num_nodes, "arcs": instance.num_arcs},
        "actual": {"nodes": len(instance.nodes), "arcs": len(instance.edges)},
        "supplies": {
            "supply_nodes": sum(s > 0 for s in supplies.values()),
            "demand_nodes": sum(s < 0 for s in supplies.values()),
            "total_supply": sum(s for s in supplies.values() if s > 0),
            "total_demand": -sum(s for s in supplies.values() if s < 0),
            "balance": sum(supplies.values()),
        },
        "parallel": {"pairs": instance.num_parallel_arc_pairs, "arcs": sum(shared)},
    }


@pytest.mark.parametrize("source", ["example", "handmade", "random"])
def test_info_on_a_min_file(tmp_path, min_file, source):
    path = {"example": EXAMPLE, "random": min_file}.get(source)
    if path is None:
        path = tmp_path / "handmade.min"
        path.write_text(HANDMADE_MIN)
    summary = json.loads(succeeded(run_cli("info", path, "--json", cwd=tmp_path)).stdout)
    assert summary["kind"] == "min"
    instance = quendix.load_min_instance(str(path))
    for key, value in min_expectations(instance).items():
        assert summary[key] == value, key

    text = succeeded(run_cli("info", path, cwd=tmp_path)).stdout
    assert f"{instance.num_arcs} declared, {len(instance.edges)} found" in text


@pytest.mark.parametrize("settings", [
    {"num_commodities": 3, "method": 2, "randomize_caps": True, "cap_zero": True, "cap_zero_param": 0.2, "seed": 9},
    {"num_commodities": 1, "method": 0, "randomize_costs": True, "seed": 2},
    {"num_commodities": 5, "method": 1},
])
def test_info_on_a_multi_commodity_file(tmp_path, min_file, settings):
    path = tmp_path / "inst.mcf"
    saved_by_module(path, quendix.load_min_instance(str(min_file)), **settings)
    summary = json.loads(succeeded(run_cli("info", path, "--json", cwd=tmp_path)).stdout)

    parsed = quendix.load_multi_commodity_instance(str(path))
    k = parsed.num_commodities
    assert summary["kind"] == "multi-commodity"
    assert summary["commodities"] == k == settings["num_commodities"]
    assert summary["settings"] == {
        "method": parsed.method,
        "method_name": {number: name for name, number in METHODS.items()}[parsed.method],
        "randomized_capacities": parsed.randomized_capacities,
        "randomized_costs": parsed.randomized_weights,
        "cap_zero": parsed.cap_zero,
        "zero_fraction": parsed.cap_zero_param,
        "seed": parsed.seed,
    }
    assert summary["declared"] == {"nodes": parsed.num_nodes, "arcs": parsed.num_arcs}
    assert summary["actual"] == {"nodes": len(parsed.nodes), "arcs": len(parsed.edges)}
    assert summary["heterogeneity"] == quendix.compute_commodity_demand_heterogeneity(
        parsed.commodity_supply_demand_data, parsed.supplies)
    vectors = parsed.commodity_supply_demand_data.values()
    assert summary["commodity_numbering"] == "1-based" and summary["per_commodity_listed"] == k
    expected_rows = [{
        "commodity": c + 1,
        "supply": sum(v[c] for v in vectors if v[c] > 0),
        "demand": -sum(v[c] for v in vectors if v[c] < 0),
        "closed_arcs": sum(caps[c] == 0 for caps in parsed.commodity_capacities.values()),
    } for c in range(k)]
    assert [{key: row[key] for key in expected_rows[0]} for row in summary["per_commodity"]] == expected_rows
    assert summary["supplies"]["balance"] == sum(parsed.supplies.values())
    if settings.get("cap_zero"):
        assert all(row["closed_arcs"] > 0 for row in expected_rows)

    text = succeeded(run_cli("info", path, cwd=tmp_path)).stdout
    assert f"{summary['heterogeneity']:.4f}" in text


def test_info_tells_the_kinds_apart_by_the_problem_line(tmp_path, min_file):
    multi = tmp_path / "inst.mcf"
    saved_by_module(multi, quendix.load_min_instance(str(min_file)), num_commodities=2, method=0)
    lines = multi.read_text().splitlines(keepends=True)
    cases = {
        "without the first comment": ("".join(lines[1:]), "multi-commodity"),
        "with other comments first": ("c made elsewhere\nc\n" + "".join(lines[1:]), "multi-commodity"),
        ".min with the marker comment": (lines[0] + "p min 2 1\nn 1 3\nn 2 -3\na 1 2 0 5 1\n", "min"),
    }
    for name, (content, kind) in cases.items():
        path = tmp_path / "case.txt"
        path.write_text(content)
        summary = json.loads(succeeded(run_cli("info", path, "--json", cwd=tmp_path)).stdout)
        assert summary["kind"] == kind, name


def test_console_script_is_installed(tmp_path):
    script = Path(sys.executable).with_name("quendix")
    result = subprocess.run([str(script), "info", str(EXAMPLE), "--json"], capture_output=True, text=True,
                            timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["actual"]["arcs"] == len(quendix.load_min_instance(str(EXAMPLE)).edges)


# --- plot -----------------------------------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("settings", [
    {"num_commodities": 4, "method": 2, "concentration_param": 0.5},
    {"num_commodities": 30, "method": 0},
    {"num_commodities": 120, "method": 2, "cap_zero": True, "cap_zero_param": 0.1},
    {"num_commodities": 1, "method": 1},
])
def test_plot_writes_a_png(tmp_path, min_file, settings):
    pytest.importorskip("matplotlib")
    path = tmp_path / "inst.mcf"
    saved_by_module(path, quendix.load_min_instance(str(min_file)), **settings)
    picture = tmp_path / "shares.png"
    succeeded(run_cli("plot", path, "-o", picture, cwd=tmp_path))
    assert picture.read_bytes().startswith(PNG_SIGNATURE)


@pytest.mark.parametrize("k", [1, 3])
def test_plot_numbers_commodities_from_1_and_counts_from_0(tmp_path, k):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure
    from quendix_cli import plot

    path = tmp_path / "inst.mcf"
    saved_by_module(path, quendix.load_min_instance(str(EXAMPLE)), num_commodities=k, method=0)
    figure = plot.draw(Figure, quendix.load_multi_commodity_instance(str(path)), "inst.mcf")
    supply, _, closed, ranks = figure.axes[:4]
    assert [int(tick) for tick in supply.get_xticks()] == list(range(1, k + 1))
    assert closed.get_ylim()[0] == 0, "no closed arc: the axis stays at 0, not below"
    assert "0 arcs for every commodity" in [text.get_text() for text in closed.texts]
    if k == 1:
        assert any("one commodity" in text.get_text() for text in ranks.texts), "no empty rank panel"
    else:
        assert ranks.lines, "the median node's shares by rank"


def test_plot_without_matplotlib_says_what_to_install(tmp_path):
    path = tmp_path / "inst.mcf"
    saved_by_module(path, quendix.load_min_instance(str(EXAMPLE)), num_commodities=2, method=0)
    hide_matplotlib = ("import runpy, sys; sys.modules['matplotlib'] = None; "
                       "sys.argv = ['quendix', *sys.argv[1:]]; runpy.run_module('quendix_cli', run_name='__main__')")
    result = subprocess.run([sys.executable, "-c", hide_matplotlib, "plot", str(path), "-o", str(tmp_path / "p.png")],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert_one_line_error(result, "matplotlib")
    assert not (tmp_path / "p.png").exists()


# --- errors ---------------------------------------------------------------------------------------------------------

def assert_one_line_error(result, mentioned):
    assert result.returncode == 2, (result.stdout, result.stderr)
    assert "Traceback" not in result.stderr
    error, *hint = result.stderr.strip().splitlines()
    assert error.startswith("quendix") and ": error: " in error and mentioned in error, result.stderr
    assert len(hint) <= 1 and all(line.startswith("quendix: hint: ") for line in hint), result.stderr


BAD_MIN = "p min 2 1\nn 1 5\nn 2 -5\na 1 2 0 ten 1\n"
MARKER = "c Multicommodity flow generated by quendix\n"
BAD_MULTI_FILES = {
    # an expanded capacity group shorter than K
    "short-arc.mcf": MARKER + "p min 2 1 3 1 0 1 0 0 0\nn 1 3 1 1 1\nn 2 -3 -1 -1 -1\na 1 2 0 5 5 5\n",
    "bad-number.mcf": MARKER + "p min 2 1 2 0 0 1 0 0 0\nn 1 x 1 1\na 1 2 0 5 5 1\n",
    "short-node.mcf": MARKER + "p min 2 1 2 0 0 1 0 0 0\nn\na 1 2 0 5 5 1\n",
}

ERROR_CASES = [
    # (arguments, with {min}, {multi}, {tmp} filled in; a text the message must mention)
    (["generate", "{tmp}/missing.min", "-k", "2", "--method", "spread", "-o", "{tmp}/o.mcf"], "missing.min"),
    (["generate", "{tmp}", "-k", "2", "--method", "spread", "-o", "{tmp}/o.mcf"], "{tmp}"),
    (["generate", "{tmp}/bad.min", "-k", "2", "--method", "spread", "-o", "{tmp}/o.mcf"], "bad.min"),
    (["generate", "{tmp}/binary.min", "-k", "2", "--method", "spread", "-o", "{tmp}/o.mcf"], "binary.min"),
    (["generate", "{multi}", "-k", "2", "--method", "spread", "-o", "{tmp}/o.mcf"], "multi-commodity"),
    (["generate", "{min}", "-k", "0", "--method", "spread", "-o", "{tmp}/o.mcf"], "-k"),
    (["generate", "{min}", "-k", "-3", "--method", "uniform", "-o", "{tmp}/o.mcf"], "-k"),
    (["generate", "{min}", "-k", "two", "--method", "uniform", "-o", "{tmp}/o.mcf"], "two"),
    (["generate", "{min}", "-k", "2", "--method", "gaussian", "-o", "{tmp}/o.mcf"], "gaussian"),
    (["generate", "{min}", "-k", "2", "-o", "{tmp}/o.mcf"], "--method"),
    (["generate", "{min}", "-k", "2", "--method", "spread"], "-o"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--randomize-capacities", "--cap-band", "1.2", "0.8",
      "-o", "{tmp}/o.mcf"], "--cap-band"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--randomize-costs", "--cost-band", "2", "1",
      "-o", "{tmp}/o.mcf"], "--cost-band"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--randomize-costs", "--cost-band", "0.5", "inf",
      "-o", "{tmp}/o.mcf"], "--cost-band"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--cap-band", "0.5", "1", "-o", "{tmp}/o.mcf"],
     "--randomize-capacities"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--zero-fraction", "1.5", "-o", "{tmp}/o.mcf"],
     "--zero-fraction"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--zero-fraction", "-0.5", "-o", "{tmp}/o.mcf"],
     "--zero-fraction: must lie from 0 (no zeroing) up to below 1"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--jobs", "0", "-o", "{tmp}/o.mcf"], "--jobs"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--jobs", "two", "-o", "{tmp}/o.mcf"], "--jobs"),
    (["generate", "{min}", "-k", "100000000", "--method", "spread", "-o", "{tmp}/o.mcf"], "GiB of memory"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seeds", "1-100000000000", "-o", "{tmp}/o.mcf"],
     "the run would write at least"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--randomize-costs", "--cost-band", "1e308", "1e308",
      "-o", "{tmp}/o.mcf"], "--cost-band: B (1e+308) times the input's largest cost"),
    (["generate", "{tmp}/arcless.min", "-k", "2", "--method", "spread", "--zero-fraction", "0.5",
      "-o", "{tmp}/o.mcf"], "--zero-fraction"),
    (["generate", "{min}", "-k", "2", "--method", "beta-binomial", "--concentration", "0", "-o", "{tmp}/o.mcf"],
     "--concentration"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--concentration", "2", "-o", "{tmp}/o.mcf"],
     "--concentration"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seed", "-1", "-o", "{tmp}/o.mcf"], "-1"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seed", str(2**64), "-o", "{tmp}/o.mcf"],
     str(2**64)),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seeds", "5-1", "-o", "{tmp}/o.mcf"], "5-1"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seeds", "1-3,2", "-o", "{tmp}/o.mcf"], "--seeds"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seeds", "a-b", "-o", "{tmp}/o.mcf"], "a-b"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "--seed", "1", "--seeds", "1-2", "-o", "{tmp}/o.mcf"],
     "--seed"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "-o", "{tmp}/no/such/folder/o.mcf"], "folder"),
    (["generate", "{min}", "-k", "2", "--method", "spread", "-o", "{min}"], "input"),
    (["info", "{tmp}/missing.mcf"], "missing.mcf"),
    (["info", "{tmp}/bad.min"], "bad.min"),
    *[(["info", "{tmp}/" + name], name) for name in BAD_MULTI_FILES],
    (["info"], "FILE"),
    (["plot", "{min}", "-o", "{tmp}/p.png"], ".min"),
    (["plot", "{tmp}/missing.mcf", "-o", "{tmp}/p.png"], "missing.mcf"),
    ([], "COMMAND"),
    (["convert", "{min}"], "convert"),
]


@pytest.mark.parametrize("arguments, mentioned", ERROR_CASES)
def test_user_errors_end_with_one_line_and_status_2(tmp_path, min_file, capsys, arguments, mentioned):
    (tmp_path / "bad.min").write_text(BAD_MIN)
    (tmp_path / "binary.min").write_bytes(b"p min 2 1\n\xff\xfe\x00garbage\n")
    (tmp_path / "arcless.min").write_text("p min 2 0\nn 1 4\nn 2 -4\n")
    for name, content in BAD_MULTI_FILES.items():
        (tmp_path / name).write_text(content)
    multi = tmp_path / "good.mcf"
    saved_by_module(multi, quendix.load_min_instance(str(min_file)), num_commodities=2, method=0)
    names = {"min": min_file, "multi": multi, "tmp": tmp_path}
    before = sorted(p.name for p in tmp_path.iterdir())

    result = run_in_process(capsys, [argument.format(**names) for argument in arguments])
    assert_one_line_error(result, mentioned.format(**names))
    assert sorted(p.name for p in tmp_path.iterdir()) == before, "a failed run writes nothing"


def run_in_process(capsys, arguments):
    """The command's main() in this process (argument errors leave through SystemExit)."""
    try:
        status = main(arguments)
    except SystemExit as exit_:
        status = exit_.code
    captured = capsys.readouterr()
    return subprocess.CompletedProcess(arguments, status, captured.out, captured.err)


# --- the read that info starts before its parser -------------------------------------------------------------------

EARLY_CASES = [
    # (arguments after "info", the file whose read starts before the parser, if any)
    (["{mcf}"], "{mcf}"),
    (["--json", "{mcf}", "--commodities", "2"], "{mcf}"),
    (["--commodities=all", "{min}"], "{min}"),
    (["--commodities", "{mcf}", "{min}"], "{min}"),  # the first name is the option's value
    (["{mcf}", "{min}"], None),
    (["--comm", "2", "{mcf}"], None),  # an abbreviation is the parser's to read
    (["-h", "{mcf}"], None),
    (["{tmp}"], None),
    (["{tmp}/x.mps"], None),
    (["{tmp}/missing.mcf"], None),
]


@pytest.mark.parametrize("arguments, early", EARLY_CASES)
def test_info_reads_its_file_early_and_says_the_same(tmp_path, min_file, capsys, monkeypatch, arguments, early):
    import quendix_cli.__main__ as entry

    mcf = tmp_path / "inst.mcf"
    saved_by_module(mcf, quendix.load_min_instance(str(min_file)), num_commodities=3, method=2, cap_zero=True,
                    cap_zero_param=0.3, seed=4)
    (tmp_path / "x.mps").write_text("NAME x\nROWS\n N obj\nCOLUMNS\nRHS\nENDATA\n")
    names = {"mcf": mcf, "min": min_file, "tmp": tmp_path}
    argv = ["info", *(a.format(**names) for a in arguments)]
    ahead = entry._read_early(argv)
    assert (ahead and ahead.path) == (early and early.format(**names))
    if ahead is not None:
        ahead.result()
    # Whatever was read early, the command says what it says without the early read.
    with_early = run_in_process(capsys, argv)
    monkeypatch.setattr(entry, "_read_early", lambda arguments: None)
    without = run_in_process(capsys, argv)
    assert (with_early.returncode, with_early.stdout, with_early.stderr) == (
        without.returncode, without.stdout, without.stderr)


def test_info_refused_while_its_read_runs_ends_at_once(tmp_path):
    # A file whose read outlasts the parser's refusal: the process ends with the one usage line.
    big = tmp_path / "big.min"
    write_instance(str(big), nodes=20_000, arcs=400_000, seed=3)
    for arguments, mentioned in ((["info", big, "--bogus"], "--bogus"), (["info", "--commodities", "x", big], "'x'")):
        result = run_cli(*arguments, cwd=tmp_path)
        assert_one_line_error(result, mentioned)
        assert "Fatal" not in result.stderr and result.stdout == ""
