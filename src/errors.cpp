#include "errors.h"

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "base/cancel.h"
#include "base/internal_error.h"
#include "base/memory_budget.h"

namespace quendix {

namespace {

// Where the type is kept in the interpreter's dict: a name no Python code uses.
constexpr const char* kInternalErrorKey = "_quendix.InternalError";

PyObject* make_internal_error_type() {
    return PyErr_NewExceptionWithDoc(
        "quendix.InternalError",
        "Raised when a precondition inside the native work is violated.\n\n"
        "Derived from BaseException so that `except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
}

}  // namespace

PyObject* internal_error_type() {
    // This module's copy of the one in the dict; a strong reference, never
    // dropped. Threads that race here find the same object in the dict.
    static std::atomic<PyObject*> kept{nullptr};
    if (PyObject* type = kept.load(std::memory_order_acquire)) return type;
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (dict == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter has no dict to keep quendix.InternalError in");
        return nullptr;
    }
    PyObject* type = nullptr;
    const int found = PyDict_GetItemStringRef(dict, kInternalErrorKey, &type);
    if (found < 0) return nullptr;
    if (found == 0) {
        // Whichever module needs the type first makes it; the other finds it.
        const PyRef made = PyRef::owned_or_null(make_internal_error_type());
        const PyRef key = PyRef::owned_or_null(PyUnicode_FromString(kInternalErrorKey));
        if (!made || !key || PyDict_SetDefaultRef(dict, key.get(), made.get(), &type) < 0) return nullptr;
    }
    PyObject* expected = nullptr;
    if (!kept.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) Py_DECREF(type);
    return kept.load(std::memory_order_acquire);
}

static void raise_internal_error(const char* message) {
    PyObject* type = internal_error_type();
    if (type == nullptr) return;  // creating the type failed and set its own error
    PyErr_SetString(type, message);
}

namespace {

// Adds `note` to a new exception, as BaseException.add_note() would: the
// exception has no notes yet, so its __notes__ becomes [note]. A failure
// to add it leaves the exception as it was.
void add_note(PyObject* exception, const std::string& note) {
    if (note.empty()) return;
    PyObject* notes = PyList_New(0);
    PyObject* text = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
    if (notes == nullptr || text == nullptr || PyList_Append(notes, text) != 0 ||
        PyObject_SetAttrString(exception, "__notes__", notes) != 0) {
        PyErr_Clear();
    }
    Py_XDECREF(text);
    Py_XDECREF(notes);
}

// The same for the exception being raised.
void add_note_to_raised(const std::string& note) {
    if (note.empty()) return;
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    add_note(raised, note);
    PyErr_SetRaisedException(raised);
}

// The OSError subclass the interpreter raises for `code`: OSError(code,
// text) picks it; OSError itself when it has none.
PyObject* os_error_type_for(int code) {
    PyObject* probe = PyObject_CallFunction(PyExc_OSError, "is", code, "");
    if (probe == nullptr) {
        PyErr_Clear();
        return PyExc_OSError;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(probe));
    Py_DECREF(probe);
    return type;  // a built-in type, alive for the process
}

}  // namespace

void raise_error_value(PyObject* exception_type, const ErrorText& error) {
    const bool os_subclass = exception_type == PyExc_OSError && error.os_error != 0;
    PyObject* type = os_subclass ? os_error_type_for(error.os_error) : exception_type;
    PyObject* exception = PyObject_CallFunction(type, "s", error.text.c_str());
    if (exception == nullptr) return;
    if (os_subclass) {
        PyObject* code = PyLong_FromLong(error.os_error);
        if (code == nullptr || PyObject_SetAttrString(exception, "errno", code) != 0) PyErr_Clear();
        Py_XDECREF(code);
    }
    add_note(exception, error.note);
    PyErr_SetRaisedException(exception);
}

void set_python_error_from_current_exception() {
    try {
        throw;
    } catch (const NotedException& noted) {
        try {
            std::rethrow_exception(noted.inner);
        } catch (...) {
            set_python_error_from_current_exception();
        }
        add_note_to_raised(noted.note);
    } catch (const PythonErrorSet&) {
        // Already set.
    } catch (const Cancelled&) {
        // The signal handler (KeyboardInterrupt) has set the exception.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const InternalError& error) {
        raise_internal_error(error.what());
    } catch (const MemoryRefused& refused) {
        PyErr_SetString(PyExc_MemoryError, refused.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_error(error.what());
    } catch (...) {
        raise_internal_error("unknown native failure");
    }
}

}  // namespace quendix
