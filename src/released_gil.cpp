#include "released_gil.h"

#include <unistd.h>

#include <optional>

namespace quendix {

namespace {

// The ident of the thread Python runs signal handlers on, or nothing when
// it cannot be had. Asked with the lock held.
std::optional<unsigned long> main_thread_ident() {
    PyRef threading = PyRef::owned_or_null(PyImport_ImportModule("threading"));
    PyRef main = threading
                     ? PyRef::owned_or_null(PyObject_CallMethod(threading.get(), "main_thread", nullptr))
                     : PyRef();
    PyRef ident = main ? PyRef::owned_or_null(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
    const unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

// Whether this thread runs signal handlers. The main thread's ident is
// looked up once per process (a forked child's main thread is the one that
// forked), since the import machinery is not free. When it cannot be had
// the check looks anyway, as it did before the lock was released.
bool on_main_thread() {
    static pid_t looked_up_in = -1;  // guarded by the lock
    static std::optional<unsigned long> main_ident;
    if (looked_up_in != ::getpid()) {
        main_ident = main_thread_ident();
        looked_up_in = ::getpid();
    }
    return !main_ident || *main_ident == PyThread_get_thread_ident();
}

}  // namespace

ReleasedGil::ReleasedGil()
    : handles_signals_(on_main_thread()), thread_(PyThread_get_thread_ident()), state_(PyEval_SaveThread()) {}

ReleasedGil::~ReleasedGil() { PyEval_RestoreThread(state_); }

bool ReleasedGil::should_stop(void* self, bool signalled) {
    auto* gil = static_cast<ReleasedGil*>(self);
    // A poll from a thread the work started itself has no lock to take.
    if (!gil->handles_signals_ || PyThread_get_thread_ident() != gil->thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!signalled && now < gil->next_look_) return false;
    PyEval_RestoreThread(gil->state_);
    const bool stop = PyErr_CheckSignals() != 0;
    gil->state_ = PyEval_SaveThread();
    gil->next_look_ = std::chrono::steady_clock::now() + kSignalLookInterval;
    return stop;
}

}  // namespace quendix
