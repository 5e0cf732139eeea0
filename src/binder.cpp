/*
 * Matches a Python call's positional and keyword arguments to the parameter slots of a
 * FunctionRow, then runs the row. call_function starts with empty slots, bind fills them or sets a
 * TypeError, and only after that does the row convert its arguments through Arguments. A slot left
 * null means the parameter was not given; bind refuses the call if a required one is null, so only
 * optional slots can reach the row empty.
 */
#include "binder.h"

#include <string>

#include "errors.h"

namespace quendix {

void Arguments::prefix_type_error(const char* name) {
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyRef original = PyRef::owned_or_throw(PyErr_GetRaisedException());
    // Only an exact TypeError is rebuilt. A subclass goes back as it was, since a plain TypeError
    // would lose its type and whatever it carries. Fetching the exception cleared Python's error
    // indicator, so both paths must set one again.
    if (Py_TYPE(original.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        PyErr_SetRaisedException(original.release());
        return;
    }
    PyRef message = PyRef::owned_or_throw(PyObject_Str(original.get()));
    PyRef text = PyRef::owned_or_throw(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
    PyRef replaced = PyRef::owned_or_throw(PyObject_CallOneArg(PyExc_TypeError, text.get()));
    // The replacement is a new object, so an explicit cause has to be moved over or the traceback
    // would lose it.
    PyObject* cause = PyException_GetCause(original.get());             // new reference or NULL
    if (cause != nullptr) PyException_SetCause(replaced.get(), cause);  // steals cause
    PyErr_SetRaisedException(replaced.release());
}

static const char* plural(std::size_t count, const char* one, const char* many) {
    return count == 1 ? one : many;
}

static void raise_too_many_positional(const FunctionRow& row, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    if (row.required_count == row.parameter_count) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd %s given", row.name,
                     row.parameter_count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                     row.name, row.required_count, row.parameter_count, given, verb);
    }
}

static void raise_missing(const FunctionRow& row, PyObject* const* bound) {
    std::size_t missing[kMaxParameters];
    std::size_t count = 0;
    for (std::size_t i = 0; i < row.required_count; ++i)
        if (bound[i] == nullptr) missing[count++] = i;
    std::string names;
    for (std::size_t j = 0; j < count; ++j) {
        // Two names read 'a' and 'b'; three read 'a', 'b', and 'c'.
        if (j > 0) {
            if (count == 2)
                names += " and ";
            else if (j + 1 == count)
                names += ", and ";
            else
                names += ", ";
        }
        names += '\'';
        names += row.parameters[missing[j]];
        names += '\'';
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", row.name, count,
                 plural(count, "argument", "arguments"), names.c_str());
}

// Fills bound[] from the call; false with TypeError set on a binding error.
static bool bind(const FunctionRow& row, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** bound) {
    // Checked before the copy below, which would otherwise write past the row's parameters.
    if (static_cast<std::size_t>(nargs) > row.parameter_count) {
        raise_too_many_positional(row, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
    Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        // parameter_count is no valid index, so it marks a keyword that matched no name.
        std::size_t match = row.parameter_count;
        for (std::size_t i = 0; i < row.parameter_count; ++i) {
            if (PyUnicode_CompareWithASCIIString(keyword, row.parameters[i]) == 0) {
                match = i;
                break;
            }
        }
        if (match == row.parameter_count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", row.name, keyword);
            return false;
        }
        // The slot was already filled by position: with a first parameter named a, f(1, a=2) ends
        // here.
        if (bound[match] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", row.name,
                         row.parameters[match]);
            return false;
        }
        // Keyword values follow the positional ones in args: with nargs 2, the first keyword's
        // value is args[2].
        bound[match] = args[nargs + k];
    }
    for (std::size_t i = 0; i < row.required_count; ++i) {
        if (bound[i] == nullptr) {
            raise_missing(row, bound);
            return false;
        }
    }
    return true;
}

PyObject* call_function(const FunctionRow& row, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* bound[kMaxParameters] = {};
    if (!bind(row, args, nargs, kwnames, bound)) return nullptr;
    return guarded([&] {
        Arguments arguments(row, bound);
        return row.run(arguments);
    });
}

}  // namespace quendix
