// Per-column counts over a strided table of 64-bit values (a record's
// capacities: how many arcs each commodity finds closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendix::companion {

// For each of `cols` columns, how many of the `rows` values are 0 or less.
// Strides are in bytes and may be 0 (a broadcast column).
std::vector<std::uint64_t> count_at_most_zero(const std::byte* first, std::size_t rows, std::size_t cols,
                                              std::ptrdiff_t row_stride, std::ptrdiff_t col_stride);

}  // namespace quendix::companion
