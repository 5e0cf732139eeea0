// Native work with the interpreter lock released, so that other Python
// threads run meanwhile. Only native values cross into the work: its
// arguments are converted before and its result is turned into Python
// objects after, with the lock held. Records read by the work stay alive
// and unchanged (they are immutable), since the caller holds its arguments
// for the length of the call.
#pragma once

#include <chrono>

#include "base/cancel.h"
#include "py_ref.h"

namespace quendix {

// Releases the lock for its lifetime and takes it back when destroyed,
// also when the work throws: exceptions are turned into Python ones only
// after that.
//
// Its cancel check looks for Ctrl-C the way the interpreter does: only the
// main thread runs signal handlers, so it takes the lock back there, at
// most once per kSignalLookInterval (or at once after a system call was
// interrupted), runs the handlers, and releases it again. A pending
// KeyboardInterrupt stays set on the thread while the work unwinds. On
// any other thread there are no handlers to run and it never takes the
// lock.
class ReleasedGil {
public:
    ReleasedGil();
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;
    ~ReleasedGil();

    CancelCheck cancel_check() { return {&should_stop, this}; }

private:
    static constexpr std::chrono::milliseconds kSignalLookInterval{10};
    static bool should_stop(void* self, bool signalled);

    bool handles_signals_;
    unsigned long thread_;
    std::chrono::steady_clock::time_point next_look_{};
    PyThreadState* state_;
};

// Runs work(cancel) without the lock and returns what it returns.
template <class Work>
decltype(auto) without_gil(Work&& work) {
    ReleasedGil released;
    return work(released.cancel_check());
}

}  // namespace quendix
