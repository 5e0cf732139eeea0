"""Read errors say where: every error of both readers carries a note
"<file>:<line>: ..." naming the line (and the field where one failed),
while its type and message stay as they were; a failed system call raises
the OSError subclass of its errno, with errno set."""

import os

import pytest

import quendix

MIN = quendix.load_min_instance
MC = quendix.load_multi_commodity_instance
MC_HEADER = "p min 3 1 2 1 0 1 0 0 0\n"


# (reader, file text, exception type or "internal", message, what the note says after "<file>:")
CASES = {
    "min, bad arc field": (MIN, "p min 3 2\na 1 2 0 5 1\na 1 2 0 x7 1\n", OSError,
                           "invalid digit found in string", '3: field 4 ("x7") of an arc line'),
    "min, node field too large": (MIN, "c x\nn 1 99999999999999999999\n", OSError,
                                  "number too large to fit in target type",
                                  '2: field 2 ("99999999999999999999") of a node line'),
    "min, problem field": (MIN, "p min 3e2 4\n", OSError, "invalid digit found in string",
                           '1: field 2 ("3e2") of a problem line'),
    "min, invalid UTF-8": (MIN, "c fine\na 1 2 0 5 1\nc \xff\n", OSError,
                           "stream did not contain valid UTF-8", "3: a line that is not valid UTF-8"),
    "min, short line": (MIN, "p min 3 1\n\na 1 2 0\n", "internal",
                        "index out of bounds: the len is 4 but the index is 4", "3: an arc line"),
    "min, negative arc count": (MIN, "c x\np min 3 -4\n", "internal", "capacity overflow", "2: a problem line"),
    "min, first of two bad lines": (MIN, "a 1 2 0 5 1\na 1 y 0 5 1\nc \xff\n", OSError,
                                    "invalid digit found in string", '2: field 2 ("y") of an arc line'),
    "min, long field cut": (MIN, "a 1 2 0 5 x" + "9" * 60 + "\n", OSError, "invalid digit found in string",
                            '1: field 5 ("x' + "9" * 39 + '...") of an arc line'),
    "mc, bad expanded value": (MC, MC_HEADER + "n 1 5 2 3\na 1 2 0 9 4 z 1\n", RuntimeError,
                               "invalid digit found in string", '3: field 6 ("z") of an arc line'),
    "mc, bad node value": (MC, MC_HEADER + "n 1 5 2 q\n", RuntimeError, "invalid digit found in string",
                           '2: field 4 ("q") of a node line'),
    "mc, bad header field": (MC, "p min 3 1 x 0 0 1 0 0 0\n", RuntimeError, "invalid digit found in string",
                             '1: field 4 ("x") of a problem line'),
    "mc, group past the line end": (MC, MC_HEADER + "a 1 2 0 9 4\n", "internal",
                                    "range end index 7 out of range for slice of length 6", "2: an arc line"),
}


def expected_type(kind, internal_error):
    return internal_error if kind == "internal" else kind


@pytest.mark.parametrize("case", CASES)
def test_bad_lines_are_named_in_a_note(write_file, internal_error, case):
    read, text, kind, message, where = CASES[case]
    path = write_file(text.encode("latin-1") if "\xff" in text else text)
    exception = expected_type(kind, internal_error)
    with pytest.raises(exception) as info:
        read(path)
    assert type(info.value) is exception
    assert info.value.args == (message,) and str(info.value) == message
    assert info.value.__notes__ == [f"{path}:{where}"]


def test_a_large_file_read_on_several_threads_names_the_first_bad_line(write_file):
    # More than 8 MiB of good lines, so that several threads read it, then
    # two bad lines: the first in file order is named, whichever thread
    # met its chunk first.
    good = "".join(f"a {i % 900 + 1} {i % 700 + 1} 0 5 1\n" for i in range(600_000))
    assert len(good) > 8 << 20
    path = write_file(f"p min 900 600000\n{good}a 1 2 0 5 bad\n{good}a 1 2 0 5 worse\n")
    with pytest.raises(OSError) as info:
        MIN(path)
    assert info.value.args == ("invalid digit found in string",)
    assert info.value.__notes__ == [f'{path}:600002: field 5 ("bad") of an arc line']


@pytest.mark.parametrize("read", [MIN, MC], ids=["min", "mc"])
def test_failed_system_calls_name_the_file_and_errno(tmp_path, read):
    missing = os.fspath(tmp_path / "missing.min")
    with pytest.raises(OSError if read is MIN else RuntimeError) as info:
        read(missing)
    assert info.value.args == ("No such file or directory (os error 2)",)
    assert info.value.__notes__ == [f"{missing}: while opening (errno 2)"]
    if read is MIN:
        assert type(info.value) is FileNotFoundError and info.value.errno == 2
    else:
        assert type(info.value) is RuntimeError
    with pytest.raises(IsADirectoryError if read is MIN else RuntimeError) as info:
        read(os.fspath(tmp_path))
    assert info.value.args == ("Is a directory (os error 21)",)
    assert info.value.__notes__ == [f"{tmp_path}: while reading (errno 21)"]


def test_a_full_device_raises_plain_oserror_with_errno(write_file):
    instance = MIN(write_file("p min 2 1\nn 1 1\nn 2 -1\na 1 2 0 4 2\n"))
    data = quendix.generate_multi_commodity_data(instance, 2, 1)
    with pytest.raises(OSError) as info:
        quendix.save_multi_commodity_instance("/dev/full", instance, data)
    assert type(info.value) is OSError and info.value.errno == 28
    assert info.value.args == ("No space left on device (os error 28)",)
