/*
 * Checks the arguments of survey_lines, runs the file survey without the interpreter lock, and
 * turns its result into a Python dict. Failures while building the dict or reading arguments
 * travel as PythonErrorSet up to the guard in the entry point, and the PyRef holders drop whatever
 * was built so far.
 */
#include "companion/line_survey.h"

#include <algorithm>
#include <new>
#include <variant>

#include "chunked/parallel.h"
#include "companion/line_survey_core.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

// Becomes the pair (count, first_line).
PyRef tally(const LineTally& t) {
    return PyRef::owned_or_throw(Py_BuildValue("(KK)", static_cast<unsigned long long>(t.count),
                                               static_cast<unsigned long long>(t.first_line)));
}

PyRef field_counts(const FieldCounts& counts) {
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (const auto& [fields, lines] : counts) {
        // The catch-all bucket is keyed -1.
        PyRef key =
            PyRef::owned_or_throw(fields == kOtherFieldCounts
                                      ? PyLong_FromLong(-1)
                                      : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(fields)));
        // The dict takes its own references, so the temporary key and tally can be released
        // straight after.
        check_status(PyDict_SetItem(dict.get(), key.get(), tally(lines).get()));
    }
    return dict;
}

// Takes the value by value, so its reference is dropped whether or not the insertion succeeds.
void set(PyObject* dict, const char* name, PyRef value) {
    check_status(PyDict_SetItemString(dict, name, value.get()));
}

PyRef as_dict(const LineSurvey& s) {
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    PyObject* d = dict.get();
    set(d, "lines", PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(s.lines)));
    set(d, "bytes", PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(s.bytes)));
    set(d, "comment", tally(s.comment));
    set(d, "blank", tally(s.blank));
    set(d, "problem", tally(s.problem));
    set(d, "node", tally(s.node));
    set(d, "arc", tally(s.arc));
    set(d, "other_letter", tally(s.other_letter));
    set(d, "word", tally(s.word));
    set(d, "node_before_problem", tally(s.node_before_problem));
    set(d, "arc_before_problem", tally(s.arc_before_problem));
    set(d, "last_problem_line", PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(s.last_problem_line)));
    set(d, "last_problem_fields", PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(s.last_problem_fields)));
    set(d, "node_fields", field_counts(s.node_fields));
    set(d, "arc_fields", field_counts(s.arc_fields));
    set(d, "low_above_up", tally(s.low_above_up));
    set(d, "negative_up", tally(s.negative_up));
    return dict;
}

PyRef survey(PyObject* path_argument, const ChunkPlan& plan, SurveyRoad road) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path_argument, &encoded)) throw PythonErrorSet{};
    PyRef path = PyRef::owned_or_throw(encoded);
    // Copied out so that the survey touches no Python object while the lock is released.
    const std::string native_path(PyBytes_AS_STRING(path.get()),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(path.get())));

    // Cancelled and std::bad_alloc leave with the lock held again; the
    // module's guard turns them into KeyboardInterrupt and MemoryError.
    std::variant<LineSurvey, SurveyError> result =
        without_gil([&](const CancelCheck& cancel) { return survey_file(native_path, cancel, plan, road); });
    if (const auto* error = std::get_if<SurveyError>(&result)) {
        // Restored from the result because retaking the lock may have changed errno. Python picks
        // the exception class from it, for example FileNotFoundError for ENOENT, and the error
        // carries the path as the caller gave it.
        errno = error->error_number;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_argument);
        throw PythonErrorSet{};
    }
    return as_dict(std::get<LineSurvey>(result));
}

}  // namespace

// Both optional arguments are checked before the file is opened; with a bad road and a bad
// chunk_bytes, the road's error is the one raised.
PyObject* survey_lines_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] {
        if (count < 1 || count > 3) {
            PyErr_SetString(PyExc_TypeError, "survey_lines(path, chunk_bytes=0, road=0, /)");
            throw PythonErrorSet{};
        }
        SurveyRoad road = SurveyRoad::best;
        if (count == 3) {
            // For tests: 1 the baseline instructions, 2 at most popcnt, 3 at most AVX2.
            const long value = PyLong_AsLong(args[2]);
            // A genuine -1 sets no exception and goes on to the range check, which raises
            // ValueError.
            if (value == -1 && PyErr_Occurred()) throw PythonErrorSet{};
            if (value < 0 || value > 3) {
                PyErr_SetString(PyExc_ValueError, "road must be 0 to 3");
                throw PythonErrorSet{};
            }
            road = static_cast<SurveyRoad>(value);
        }
        // Keeps its defaults when chunk_bytes is omitted or 0.
        ChunkPlan plan;
        if (count >= 2) {
            const Py_ssize_t chunk_bytes = PyLong_AsSsize_t(args[1]);
            if (chunk_bytes == -1 && PyErr_Occurred()) throw PythonErrorSet{};
            if (chunk_bytes < 0) {
                PyErr_SetString(PyExc_ValueError, "chunk_bytes must not be negative");
                throw PythonErrorSet{};
            }
            if (chunk_bytes > 0) {
                // Small chunks on several threads whatever the file's size, as tests want them.
                plan.chunk_bytes = static_cast<std::size_t>(chunk_bytes);
                // A threshold of one byte keeps file size from ruling out the threaded path.
                plan.parallel_from_bytes = 1;
                // At least two, so that chunks are also cut and joined on a single-core machine.
                plan.threads = std::max(2u, machine_threads());
            }
        }
        return survey(args[0], plan, road);
    });
}

}  // namespace quendix::companion
