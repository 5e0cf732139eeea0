// Lets a long-running core stop early when its caller asks (Ctrl-C).
#pragma once

namespace quendix {

// Thrown by a core when its cancel check says stop; the caller has already
// recorded why.
struct Cancelled {};

struct CancelCheck {
    bool (*should_stop)(void*) = nullptr;
    void* context = nullptr;

    void poll() const {
        if (should_stop != nullptr && should_stop(context)) throw Cancelled{};
    }
};

}  // namespace quendix
