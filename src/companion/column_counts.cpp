#include "companion/column_counts.h"

#include <cstring>

namespace quendix::companion {

std::vector<std::uint64_t> count_at_most_zero(const std::byte* first, std::size_t rows, std::size_t cols,
                                              std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
    std::vector<std::uint64_t> counts(cols, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::byte* row = first + static_cast<std::ptrdiff_t>(r) * row_stride;
        for (std::size_t c = 0; c < cols; ++c) {
            std::int64_t value;
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(c) * col_stride, sizeof value);
            counts[c] += value <= 0;
        }
    }
    return counts;
}

}  // namespace quendix::companion
