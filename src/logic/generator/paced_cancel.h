// Looks at the cancel check once per fixed amount of work, so that a long
// core answers Ctrl-C in a fraction of a second whatever the shape of its
// input (many small nodes, or few nodes with huge rows).
#pragma once

#include "base/cancel.h"
#include "base/list_map.h"

namespace quendix {

class PacedCancel {
public:
    PacedCancel(const CancelCheck& cancel, u64 work_per_poll)
        : cancel_(cancel), work_per_poll_(work_per_poll) {}

    void add(u64 work) {
        done_ += work;
        if (done_ >= work_per_poll_) {
            done_ = 0;
            cancel_.poll();
        }
    }

private:
    const CancelCheck& cancel_;
    u64 work_per_poll_;
    u64 done_ = 0;
};

}  // namespace quendix
