// A network's columns as both flow solvers read them, and the checks they
// make on them before they trust them: arc ends among the nodes, supplies
// and demands that add up within 64 bits. One wording for both, so that
// check and coupling refuse the same input with the same message.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/core_types.h"
#include "base/outcome.h"

namespace quendix::companion {

// A read-only column of 64-bit integers that need not be contiguous (one
// column of a row-major table): `stride` bytes from one value to the next.
struct Int64Column {
    const std::byte* first = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = sizeof(i64);

    i64 operator[](std::size_t i) const {
        i64 value;
        std::memcpy(&value, first + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
        return value;
    }
};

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
