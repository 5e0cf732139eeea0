/*
 * Counts values and finds extremes over strided tables of 64-bit integers, sharing the rows out
 * between threads. Each entry point sizes its thread count by the amount of data, cuts the rows
 * into consecutive half-open stretches, and lets a thread write only its own part of `partial`.
 * The calling thread then merges the parts, so nothing needs a lock, but the merge relies on
 * run_in_parallel returning after every stretch is done. The tables are only read and must stay in
 * place until the call returns.
 */
#include "companion/column_counts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "chunked/parallel.h"

namespace quendix::companion {

namespace {

// Below this many values a second thread costs more than it saves.
constexpr std::size_t kValuesPerThread = std::size_t{1} << 20;

// Overwrites the `cols` entries at `out` rather than adding to them; an empty stretch of rows
// leaves zeros there.
void count_rows(const std::byte* first, std::size_t begin, std::size_t end, std::size_t cols,
                std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, std::uint64_t* out) {
    // Counted in the thread's own memory: the threads' results share cache lines.
    std::vector<std::uint64_t> counts(cols, 0);
    for (std::size_t r = begin; r < end; ++r) {
        // The row number is made signed before the multiplication because a stride may be
        // negative: with a stride of -16, row 3 starts 48 bytes before `first`.
        const std::byte* row = first + static_cast<std::ptrdiff_t>(r) * row_stride;
        for (std::size_t c = 0; c < cols; ++c) {
            std::int64_t value;
            // Copied out byte by byte in effect, since a strided buffer need not be aligned for a
            // 64-bit load.
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(c) * col_stride, sizeof value);
            counts[c] += value <= 0;
        }
    }
    std::copy(counts.begin(), counts.end(), out);
}

// Gathers all the capacity counts for rows [begin, end) in one pass over the table. Totals stay in
// locals until the end, so threads do not write to neighbouring results while they loop.
void capacity_rows(const std::byte* first, std::size_t begin, std::size_t end, std::size_t cols,
                   std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, const StridedColumn& up,
                   const StridedColumn& tail, const StridedColumn& head, const StridedColumn& index,
                   CapacityCounts& out) {
    std::vector<std::uint64_t> closed(cols, 0);
    std::uint64_t at_most_zero = 0;
    std::uint64_t open_on_loops = 0;
    std::uint64_t index_one = 0;
    std::uint64_t index_above_zero = 0;
    std::uint64_t negative_rows = 0;
    std::size_t first_negative_row = end;
    for (std::size_t r = begin; r < end; ++r) {
        const std::byte* row = first + static_cast<std::ptrdiff_t>(r) * row_stride;
        // Kept as 0 or 1 so that it can be or-ed with each cell's own test below.
        const std::uint64_t shut = up.at(r) <= 0;
        std::uint64_t row_at_most_zero = 0;
        std::uint64_t row_negative = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            std::int64_t value;
            std::memcpy(&value, row + static_cast<std::ptrdiff_t>(c) * col_stride, sizeof value);
            const std::uint64_t none = value <= 0;
            row_at_most_zero += none;
            row_negative += value < 0;
            // The or counts a cell once even when both reasons hold. With `up` at 0 and values 5
            // and 0, both columns gain one closed row, while at_most_zero gains only one.
            closed[c] += none | shut;
        }
        if (row_negative != 0) {
            // Tested before the increment, so only the first such row of the stretch is recorded.
            if (negative_rows == 0) first_negative_row = r;
            ++negative_rows;
        }
        at_most_zero += row_at_most_zero;
        // What is left after the values of 0 or less are the open ones: a self-loop row holding 3,
        // 0, -1, 7 adds 4 - 2 = 2.
        if (tail.at(r) == head.at(r)) open_on_loops += cols - row_at_most_zero;
        const std::int64_t number = index.at(r);
        // A number of 1 raises both counters, 2 raises only the second, and 0 raises neither.
        index_one += number == 1;
        index_above_zero += number >= 1;
    }
    out.closed = std::move(closed);
    out.at_most_zero = at_most_zero;
    out.open_on_loops = open_on_loops;
    out.index_one = index_one;
    out.index_above_zero = index_above_zero;
    out.negative_rows = negative_rows;
    out.first_negative_row = first_negative_row;
}

}  // namespace

// Does no bounds check: the caller keeps `i` within the column. A stride of 0 gives the same value
// for every `i`.
std::int64_t StridedColumn::at(std::size_t i) const {
    std::int64_t value;
    std::memcpy(&value, first + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
    return value;
}

CapacityCounts capacity_counts(const std::byte* first, std::size_t rows, std::size_t cols,
                               std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, StridedColumn up,
                               StridedColumn tail, StridedColumn head, StridedColumn index) {
    // At least one value per row: the per-row columns are read even when there are no columns.
    const std::size_t values = rows * std::max<std::size_t>(cols, 1);
    // The division rounds down, so a second thread starts only at 2 * 2^20 values; 3,000,000
    // values ask for two. The floor of 1 also keeps the divisions by `threads` below from dividing
    // by zero.
    const std::size_t wanted = std::max<std::size_t>(1, values / kValuesPerThread);
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(machine_threads(), wanted));
    // Each thread counts its own stretch of rows into its own counts; they are added up after.
    std::vector<CapacityCounts> partial(threads);
    run_in_parallel(threads, [&](unsigned t) {
        // Neighbouring stretches share a boundary, so no row is lost or read twice: 10 rows on 4
        // threads give [0, 2), [2, 5), [5, 7) and [7, 10).
        const std::size_t begin = rows * t / threads;
        const std::size_t end = rows * (t + 1) / threads;
        capacity_rows(first, begin, end, cols, row_stride, col_stride, up, tail, head, index, partial[t]);
    });
    CapacityCounts total;
    total.closed.assign(cols, 0);
    total.first_negative_row = rows;
    // The threads' stretches follow the rows' order: the first stretch with a negative row has the first.
    for (const CapacityCounts& part : partial) {
        // Must run before this part's negative_rows is added. A part without negative rows holds
        // the end of its own stretch as first_negative_row, which must not reach the total.
        if (total.negative_rows == 0 && part.negative_rows != 0)
            total.first_negative_row = part.first_negative_row;
        total.negative_rows += part.negative_rows;
        for (std::size_t c = 0; c < cols; ++c) total.closed[c] += part.closed[c];
        total.at_most_zero += part.at_most_zero;
        total.open_on_loops += part.open_on_loops;
        total.index_one += part.index_one;
        total.index_above_zero += part.index_above_zero;
    }
    return total;
}

// Returns one count per column: zeros when there are no rows, an empty vector when there are no
// columns.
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
        // Thread t owns entries t * cols up to (t + 1) * cols; with 3 columns, thread 2 writes
        // entries 6 to 8.
        count_rows(first, begin, end, cols, row_stride, col_stride, partial.data() + std::size_t{t} * cols);
    });
    std::vector<std::uint64_t> counts(cols, 0);
    for (unsigned t = 0; t < threads; ++t)
        for (std::size_t c = 0; c < cols; ++c) counts[c] += partial[std::size_t{t} * cols + c];
    return counts;
}

std::vector<std::pair<std::int64_t, std::int64_t>> column_extremes(std::span<const StridedColumn> columns,
                                                                   std::size_t rows) {
    using Extremes = std::pair<std::int64_t, std::int64_t>;
    const std::size_t cols = columns.size();
    const std::size_t wanted = std::max<std::size_t>(1, rows * cols / kValuesPerThread);
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(machine_threads(), wanted));
    // These pairs start as (0, 0), which would be a wrong minimum for a column of positive values.
    // Each thread replaces all of its pairs, even for an empty stretch, so the zeros never reach
    // the merge.
    std::vector<Extremes> partial(std::size_t{threads} * cols);
    run_in_parallel(threads, [&](unsigned t) {
        const std::size_t begin = rows * t / threads;
        const std::size_t end = rows * (t + 1) / threads;
        // Kept in locals: the threads' results share cache lines.
        std::vector<Extremes> found(cols, Extremes{INT64_MAX, INT64_MIN});
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                const std::int64_t value = columns[c].at(r);
                found[c].first = std::min(found[c].first, value);
                found[c].second = std::max(found[c].second, value);
            }
        }
        std::copy(found.begin(), found.end(), partial.begin() + static_cast<std::ptrdiff_t>(t * cols));
    });
    // The starting pair gives way to any value, so a thread that had no rows changes nothing here.
    // Parts (3, 9) and (-2, 5) merge to (-2, 9).
    std::vector<Extremes> extremes(cols, Extremes{INT64_MAX, INT64_MIN});
    for (unsigned t = 0; t < threads; ++t) {
        for (std::size_t c = 0; c < cols; ++c) {
            extremes[c].first = std::min(extremes[c].first, partial[t * cols + c].first);
            extremes[c].second = std::max(extremes[c].second, partial[t * cols + c].second);
        }
    }
    return extremes;
}

}  // namespace quendix::companion
