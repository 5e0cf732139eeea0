// A cancel check for the tests of work on several threads: it counts its
// polls, notes whether one came from a thread other than the one that made
// it (cores poll from their caller's thread only), and says stop at poll
// number `stop_at`.
#pragma once

#include <thread>

#include "base/cancel.h"

namespace quendix::testing {

struct CancelPolls {
    explicit CancelPolls(int stop_at) : stop_at(stop_at) {}

    CancelCheck check() {
        return CancelCheck{[](void* context, bool) {
                               auto& p = *static_cast<CancelPolls*>(context);
                               p.foreign |= std::this_thread::get_id() != p.caller;
                               return ++p.count == p.stop_at;
                           },
                           this};
    }

    std::thread::id caller = std::this_thread::get_id();
    int stop_at;
    int count = 0;
    bool foreign = false;
};

}  // namespace quendix::testing
