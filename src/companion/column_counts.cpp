#include "companion/column_counts.h"

#include <algorithm>
#include <cstring>

#include "chunked/parallel.h"

namespace quendix::companion {

namespace {

// Below this many values a second thread costs more than it saves.
constexpr std::size_t kValuesPerThread = std::size_t{1} << 20;

void count_rows(const std::byte* first, std::size_t begin, std::size_t end, std::size_t cols,
                std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, std::uint64_t* out) {
    // Counted in the thread's own memory: the threads' results share cache lines.
    std::vector<std::uint64_t> counts(cols, 0);
    for (std::size_t r = begin; r < end; ++r) {
        const std::byte* row = first + static_cast<std::ptrdiff_t>(r) * row_stride;
        for (std::size_t c = 0; c < cols; ++c) {
            std::int64_t value;
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(c) * col_stride, sizeof value);
            counts[c] += value <= 0;
        }
    }
    std::copy(counts.begin(), counts.end(), out);
}

}  // namespace

std::vector<std::uint64_t> count_at_most_zero(const std::byte* first, std::size_t rows, std::size_t cols,
                                              std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
    const std::size_t values = rows * cols;
    const std::size_t wanted = cols == 0 ? 1 : std::max<std::size_t>(1, values / kValuesPerThread);
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(machine_threads(), wanted));
    // Each thread counts its own stretch of rows into its own counts; they are added up after.
    std::vector<std::uint64_t> partial(std::size_t{threads} * cols, 0);
    run_in_parallel(threads, [&](unsigned t) {
        const std::size_t begin = rows * t / threads;
        const std::size_t end = rows * (t + 1) / threads;
        count_rows(first, begin, end, cols, row_stride, col_stride, partial.data() + std::size_t{t} * cols);
    });
    std::vector<std::uint64_t> counts(cols, 0);
    for (unsigned t = 0; t < threads; ++t)
        for (std::size_t c = 0; c < cols; ++c) counts[c] += partial[std::size_t{t} * cols + c];
    return counts;
}

}  // namespace quendix::companion
