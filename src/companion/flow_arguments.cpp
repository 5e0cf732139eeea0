/*
 * Reports argument errors as a set Python exception plus a C++ throw, and lets a running solve
 * poll a byte of the caller's buffer for a stop request.
 */
#include "companion/flow_arguments.h"

#include <atomic>

#include "errors.h"

namespace quendix::companion {

void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PythonErrorSet{};
}

StopFlag::StopFlag(PyObject* object) {
    if (object == Py_None) return;
    check_status(PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
    held_ = true;
    if (view_.len < 1) fail(PyExc_ValueError, "min_cost_flow() needs stop to hold at least one byte");
}

// Without a buffer (None was passed) this is always false. Relaxed order is enough because the
// byte guards no other data.
bool StopFlag::is_set() const {
    return held_ &&
           std::atomic_ref(*static_cast<unsigned char*>(view_.buf)).load(std::memory_order_relaxed) != 0;
}

// The flag is read first; the signal check is optional and may be null.
bool StopOrSignal::should_stop(void* self, bool signalled) {
    const auto& s = *static_cast<const StopOrSignal*>(self);
    return s.flag->is_set() ||
           (s.signals.should_stop != nullptr && s.signals.should_stop(s.signals.context, signalled));
}

PyRef status_and_cost(const char* status, PyObject* cost) {
    return PyRef::owned_or_throw(Py_BuildValue("(sN)", status, cost));
}

}  // namespace quendix::companion
