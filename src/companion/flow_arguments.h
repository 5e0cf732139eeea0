// The arguments the flow solvers' bindings share: int64 columns held for
// the length of a call, the stop flag another thread may set, and the
// (status, value) pair they return.
#pragma once

#include <Python.h>

#include "base/cancel.h"
#include "companion/int64_buffer.h"
#include "companion/network_columns.h"
#include "errors.h"
#include "py_ref.h"

namespace quendix::companion {

// Sets a Python exception of `type` and throws PythonErrorSet.
[[noreturn]] void fail(PyObject* type, const char* message);

// A column argument held for the length of the call.
class HeldColumn {
public:
    HeldColumn(PyObject* object, const char* name, const char* function = "min_cost_flow") : buffer_(object) {
        const Py_buffer& view = buffer_.view();
        if (view.ndim != 1 || !holds_int64(view)) {
            PyErr_Format(PyExc_TypeError, "%s() needs %s as a one-dimensional int64 array", function, name);
            throw PythonErrorSet{};
        }
    }

    Int64Column column() const {
        const Py_buffer& view = buffer_.view();
        return {static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.shape[0]),
                view.strides[0]};
    }

private:
    HeldBuffer buffer_;
};

// The stop flag: written by another Python thread while the solve reads it.
class StopFlag {
public:
    explicit StopFlag(PyObject* object);
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;
    ~StopFlag() {
        if (held_) PyBuffer_Release(&view_);
    }

    bool is_set() const;

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Stops on the flag, or on Ctrl-C when the solve runs on the main thread.
struct StopOrSignal {
    const StopFlag* flag;
    CancelCheck signals;

    static bool should_stop(void* self, bool signalled);
};

// (status, value), value a new reference that the pair takes.
PyRef status_and_cost(const char* status, PyObject* cost);

}  // namespace quendix::companion
