// A read-only rows x columns view of 64-bit values held by a record.
// Element (i, j) lives at data[i * row_stride + j * col_stride], strides in
// elements. A column stride of 0 is a group stored once per row and repeated
// across the columns (a per-commodity group that does not vary).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/list_map.h"

namespace quendix {

// One row of a ValueTable: `size` values, `stride` elements apart (0: one
// value repeated).
struct ValueRow {
    const i64* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 1;

    i64 operator[](std::size_t j) const { return data[static_cast<std::ptrdiff_t>(j) * stride]; }
    bool repeated() const { return stride == 0; }
    // The values as a span; only for a row with stride 1.
    std::span<const i64> contiguous() const { return {data, size}; }
};

struct ValueTable {
    const i64* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 0;

    i64 at(std::size_t i, std::size_t j) const {
        return data[static_cast<std::ptrdiff_t>(i) * row_stride +
                    static_cast<std::ptrdiff_t>(j) * col_stride];
    }
    bool repeated() const { return col_stride == 0; }
    ValueRow row(std::size_t i) const {
        return {data + static_cast<std::ptrdiff_t>(i) * row_stride, cols, col_stride};
    }
};

// The rows of `map` as a table of `width` columns; nothing when some row has
// another length.
inline std::optional<ValueTable> rows_as_table(const IntListMap& map, std::size_t width) {
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map.offsets[i + 1] - map.offsets[i] != width) return std::nullopt;
    const auto stride = static_cast<std::ptrdiff_t>(width);
    return ValueTable{map.values.data(), map.size(), width, stride, 1};
}

}  // namespace quendix
