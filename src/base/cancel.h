// Lets a long-running core stop early when its caller asks (Ctrl-C).
#pragma once

namespace quendix {

// Thrown by a core when its cancel check says stop; the caller has already
// recorded why.
struct Cancelled {};

// The caller's hook. It may be costly to ask (the Python binding takes the
// interpreter lock back to look for Ctrl-C), so it may also answer "go on"
// without looking when asked again too soon; it always looks when told a
// signal has just interrupted a system call. Cores poll it from the thread
// that called them.
struct CancelCheck {
    bool (*should_stop)(void* context, bool signalled) = nullptr;
    void* context = nullptr;

    void poll() const { ask(false); }
    // After a system call failed with EINTR: a signal is waiting to be seen.
    void poll_after_signal() const { ask(true); }

private:
    void ask(bool signalled) const {
        if (should_stop != nullptr && should_stop(context, signalled)) throw Cancelled{};
    }
};

}  // namespace quendix
