// The companion module's one translation of C++ failures into Python
// exceptions.
#pragma once

#include <new>
#include <stdexcept>

#include "base/cancel.h"
#include "py_ref.h"

namespace quendix::companion {

// Runs `work` (returning a PyRef); a C++ failure becomes the matching Python
// exception and the result NULL.
template <class Work>
PyObject* guarded(Work&& work) noexcept {
    try {
        return work().release();
    } catch (const PythonErrorSet&) {
        return nullptr;
    } catch (const Cancelled&) {
        // The signal handler has set KeyboardInterrupt (or its own error).
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return nullptr;
    }
}

}  // namespace quendix::companion
