// The one place where native failures become Python exceptions.
#pragma once

#include <type_traits>

#include "base/outcome.h"
#include "py_ref.h"

namespace quendix {

// The internal-error exception type (quendix.InternalError, derived from
// BaseException), created on first use and kept for the life of the
// process. Both extension modules (quendix and quendix_tools._native)
// compile this file and return the very same type object: it is kept in
// the interpreter's dict, not in a static of either module. NULL, with the
// Python exception set, when it cannot be made.
PyObject* internal_error_type();

// Sets the Python exception for the C++ exception being handled; call it
// only inside a catch block.
void set_python_error_from_current_exception();

// Runs `work`, returning its result (a new reference, as a PyObject* or a
// PyRef) or NULL with the Python exception set.
template <class Work>
PyObject* guarded(Work&& work) noexcept {
    try {
        if constexpr (std::is_same_v<std::decay_t<decltype(work())>, PyRef>) {
            return work().release();
        } else {
            return work();
        }
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

// Raises `exception_type` for an error value: its text is the message
// (the only argument); an OSError for a failed system call is raised as
// the subclass the interpreter gives that errno (FileNotFoundError, ...)
// with `errno` set; the error's note, if any, is added to the exception.
void raise_error_value(PyObject* exception_type, const ErrorText& error);

// The value of an outcome, or a raised `exception_type` carrying the error
// text (see raise_error_value).
template <class T>
T take_or_raise(Outcome<T>&& outcome, PyObject* exception_type) {
    if (!outcome.ok()) {
        raise_error_value(exception_type, outcome.error_value());
        throw PythonErrorSet{};
    }
    return std::move(outcome.value());
}

}  // namespace quendix
