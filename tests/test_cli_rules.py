"""Rules every command follows: a shared option has the same name, type and check wherever it
appears, and a bad value is argparse's usage error in one line with exit status 2."""

import argparse

import pytest
from quendix_cli import options
from quendix_cli.__main__ import COMMANDS, build_parser, main

# The type each shared option must have in every command that takes it.
SHARED = {"--jobs": options.positive_int, "--time-limit": options.positive_float, "--seed": options.seed}


def command_parsers():
    commands = build_parser()._subparsers._group_actions[0].choices
    return {name: commands[name] for name in COMMANDS}


def test_shared_options_have_one_type_everywhere():
    seen = set()
    for name, parser in command_parsers().items():
        for action in parser._actions:
            for option in action.option_strings:
                if option in SHARED:
                    assert action.type is SHARED[option], f"{name} {option} has its own type"
                    seen.add(option)
                if option == "--json":
                    assert isinstance(action, argparse._StoreTrueAction), f"{name} --json"
    assert seen == set(SHARED), "every shared option is used somewhere"


@pytest.mark.parametrize("arguments, said", [
    (["generate", "x.min", "-k", "2", "--method", "spread", "-o", "o", "--jobs", "0"], "--jobs: must be a whole number"),
    (["generate", "x.min", "-k", "2", "--method", "spread", "-o", "o", "-j", "2.5"], "'2.5'"),
    (["generate", "x.min", "-k", "2", "--method", "spread", "-o", "o", "--seed", "-1"], "seed -1 is outside"),
    (["generate", "x.min", "-k", "2", "--method", "spread", "-o", "o", "--seed", str(2**64)], "is outside"),
    (["suite", "s.toml", "-o", "d", "--jobs", "-3"], "--jobs: must be a whole number of at least 1, not '-3'"),
    (["verify", "m.json", "--jobs", "many"], "'many'"),
    (["solve", "x.mcf", "--time-limit", "0"], "--time-limit: must be a finite number above 0"),
    (["solve", "x.mcf", "--time-limit", "inf"], "'inf'"),
    (["solve", "x.mcf", "--time-limit", "nan"], "'nan'"),
    (["solve", "x.mcf", "--time-limit", "-5"], "'-5'"),
])
def test_bad_shared_option_values_are_usage_errors(capsys, arguments, said):
    with pytest.raises(SystemExit) as ended:
        main(arguments)
    error = capsys.readouterr().err
    assert ended.value.code == 2
    assert error.count("\n") == 1 and error.startswith("quendix: error: argument ") and said in error, error
    assert f"(see quendix {arguments[0]} --help)" in error


def test_good_shared_option_values_parse():
    args = build_parser().parse_args(["solve", "x.mcf", "--time-limit", "1e-3", "--json"])
    assert args.time_limit == 0.001 and args.json
    args = build_parser().parse_args(["generate", "x.min", "-k", "2", "--method", "spread", "-o", "o", "-j", "3",
                                      "--seed", str(2**64 - 1)])
    assert (args.jobs, args.seed) == (3, 2**64 - 1)
