// The checks both flow solvers make on a network's columns before they
// trust them: arc ends among the nodes, supplies and demands that add up
// within 64 bits. One wording for both, so that check and coupling refuse
// the same input with the same message.
#pragma once

#include <cstddef>

#include "base/core_types.h"
#include "base/outcome.h"
#include "companion/network_simplex_core.h"

namespace quendix::companion {

inline bool ends_within(i64 tail, i64 head, std::size_t nodes) {
    return tail >= 0 && head >= 0 && static_cast<u64>(tail) < nodes && static_cast<u64>(head) < nodes;
}

// The error of arc `arc` (0-based) having an end outside `nodes` nodes.
ErrorText arc_end_outside(std::size_t arc, std::size_t nodes);

struct SupplyTotals {
    i64 supplied = 0;  // the positive entries' sum
    i64 demanded = 0;  // the negative entries' magnitudes' sum
};

// The two sums, or an error value when either leaves the 64-bit range.
Outcome<SupplyTotals> supply_totals(Int64Column supply);

}  // namespace quendix::companion
