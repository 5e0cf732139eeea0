// Shared groundwork of the splits: signed amounts as unsigned magnitudes and
// back, and room for a partition of known shape.
#pragma once

#include <cstddef>

#include "utils/list_map.h"

namespace quendix {

// |s| as an unsigned value; exact for every s, INT64_MIN included (2^63).
constexpr u64 magnitude(i64 s) { return s < 0 ? u64{0} - static_cast<u64>(s) : static_cast<u64>(s); }

// The amount of `units` with the sign of a node's supply. A magnitude taken
// from a signed supply is at most 2^63 when negative and at most 2^63 - 1
// when positive, so the result is exact (C++20 conversion is modular).
constexpr i64 signed_amount(u64 units, bool negative) {
    return negative ? static_cast<i64>(u64{0} - units) : static_cast<i64>(units);
}

// Reserves a partition of `rows` rows of `width` entries, failing with
// std::bad_alloc before trying when the entries could never fit in memory.
void reserve_partition(Partition& partition, std::size_t rows, u64 width);

// Throws std::bad_alloc when rows * width values of elem_size bytes exceed
// what this machine can hold (the product overflowing included).
void ensure_table_allocatable(u64 rows, u64 width, std::size_t elem_size);

}  // namespace quendix
