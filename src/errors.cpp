#include "errors.h"

#include <exception>
#include <new>

#include "utils/cancel.h"
#include "utils/internal_error.h"

namespace quendix {

PyObject* internal_error_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "quendix.InternalError",
            "Raised when a precondition inside the native work is violated.\n\n"
            "Derived from BaseException so that `except Exception` does not swallow it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

static void raise_internal_error(const char* message) {
    PyObject* type = internal_error_type();
    if (type == nullptr) return;  // creating the type failed and set its own error
    PyErr_SetString(type, message);
}

void set_python_error_from_current_exception() {
    try {
        throw;
    } catch (const PythonErrorSet&) {
        // Already set.
    } catch (const Cancelled&) {
        // The signal handler (KeyboardInterrupt) has set the exception.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const InternalError& error) {
        raise_internal_error(error.what());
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
