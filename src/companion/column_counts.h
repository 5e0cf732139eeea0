// Per-column counts over a strided table of 64-bit values (a record's
// capacities: how many arcs each commodity finds closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quendix::companion {

// For each of `cols` columns, how many of the `rows` values are 0 or less.
// Strides are in bytes and may be 0 (a broadcast column).
std::vector<std::uint64_t> count_at_most_zero(const std::byte* first, std::size_t rows, std::size_t cols,
                                              std::ptrdiff_t row_stride, std::ptrdiff_t col_stride);

// A strided column of 64-bit values: `count` values, `stride` bytes apart.
struct StridedColumn {
    const std::byte* first = nullptr;
    std::ptrdiff_t stride = 0;

    std::int64_t at(std::size_t i) const;
};

// What a file's summary counts on its arcs' capacities in one pass: the (rows, cols) table of
// per-commodity capacities, each arc's bundle capacity `up`, its ends and its parallel number.
struct CapacityCounts {
    // Per column: the rows where the value is 0 or less, or the row's `up` is.
    std::vector<std::uint64_t> closed;
    // Values of 0 or less in the whole table.
    std::uint64_t at_most_zero = 0;
    // Values above 0 on rows whose tail is their head (self-loops).
    std::uint64_t open_on_loops = 0;
    // Rows whose parallel number is 1, and those whose number is 1 or more.
    std::uint64_t index_one = 0;
    std::uint64_t index_above_zero = 0;
    // Rows with a value below 0, and the first of them (`rows` when there is none).
    std::uint64_t negative_rows = 0;
    std::size_t first_negative_row = 0;
};

// The counts above over `rows` rows; `up`, `tail`, `head` and `index` hold `rows` values each.
CapacityCounts capacity_counts(const std::byte* first, std::size_t rows, std::size_t cols,
                               std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, StridedColumn up,
                               StridedColumn tail, StridedColumn head, StridedColumn index);

// Per column, the least and the greatest of its `rows` values (rows > 0), the rows shared out
// between the cores.
std::vector<std::pair<std::int64_t, std::int64_t>> column_extremes(std::span<const StridedColumn> columns,
                                                                   std::size_t rows);

}  // namespace quendix::companion
