// The spread split: K-1 random cut points on [0, |s|], the gaps between them
// as the commodity amounts, then the balancing pass on the same generator.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/internal_error.h"
#include "base/memory_budget.h"
#include "logic/generator/balance.h"
#include "logic/generator/paced_cancel.h"
#include "logic/generator/partition_storage.h"
#include "logic/generator/splits.h"

namespace quendix {

namespace {

// Cut points drawn between two looks at the cancel check.
constexpr u64 kWorkPerCancelPoll = u64{1} << 16;

std::size_t count_nonzero(const SupplyMap& supplies) {
    return static_cast<std::size_t>(
        std::count_if(supplies.begin(), supplies.end(), [](const auto& e) { return e.second != 0; }));
}

// Sorts a node's cut points. They are independent uniform draws on
// [0, reach], so dealing them into as many equal-width buckets as there are
// points leaves about one point per bucket, and an insertion sort finishes
// the order in linear expected time: several times faster than a comparison
// sort at the usual K. Any correct sort gives the same list, and the
// insertion sort makes this one correct whatever the buckets hold.
class CutPointSorter {
public:
    explicit CutPointSorter(std::size_t count) : sorted_(count), bucket_starts_(count + 1) {}

    std::span<const i64> sort(std::span<const i64> cuts, i64 reach) {
        const std::size_t n = cuts.size();
        if (n == 0) return {};
        const double scale = static_cast<double>(n) / (static_cast<double>(reach) + 1.0);
        auto bucket = [scale, last = n - 1](i64 v) {
            return std::min(static_cast<std::size_t>(static_cast<double>(v) * scale), last);
        };
        std::fill(bucket_starts_.begin(), bucket_starts_.end(), std::size_t{0});
        for (const i64 v : cuts) ++bucket_starts_[bucket(v) + 1];
        for (std::size_t b = 1; b <= n; ++b) bucket_starts_[b] += bucket_starts_[b - 1];
        for (const i64 v : cuts) sorted_[bucket_starts_[bucket(v)]++] = v;
        insertion_sort(sorted_.data(), n);
        return {sorted_.data(), n};
    }

private:
    static void insertion_sort(i64* v, std::size_t n) {
        for (std::size_t i = 1; i < n; ++i) {
            const i64 x = v[i];
            std::size_t j = i;
            for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
            v[j] = x;
        }
    }

    std::vector<i64> sorted_;
    std::vector<std::size_t> bucket_starts_;
};

// The number of cut points per node. K = 0 asks for 2^64 - 1 of them, which
// no list can hold.
std::size_t cut_point_count(u64 num_commodities) {
    // The module's callers rely on this text: keep it exactly.
    if (num_commodities == 0) throw InternalError("capacity overflow");
    const u64 cuts = num_commodities - 1;
    ensure_allocatable(cuts, 3 * sizeof(i64));  // the draws and the sorter's two lists
    return static_cast<std::size_t>(cuts);
}

// The row of gaps between 0, the sorted cut points and reach, negated for a
// demand node.
void write_gaps(i64* row, std::span<const i64> sorted_cuts, i64 reach, bool negative) {
    auto entry = [negative](u64 gap) { return signed_amount(gap, negative); };
    u64 previous = 0;
    for (const i64 cut : sorted_cuts) {
        *row++ = entry(static_cast<u64>(cut) - previous);
        previous = static_cast<u64>(cut);
    }
    *row = entry(static_cast<u64>(reach) - previous);
}

}  // namespace

Partition split_spread(const SupplyMap& supplies, u64 num_commodities, u64 seed, const CancelCheck& cancel) {
    SeededGenerator rng(seed);
    Partition partition;
    const std::size_t rows = count_nonzero(supplies);
    if (rows == 0) return partition;

    std::vector<i64> cuts(cut_point_count(num_commodities));
    CutPointSorter sorter(cuts.size());
    reserve_partition(partition, rows, num_commodities);
    const auto width = static_cast<std::size_t>(num_commodities);
    std::vector<i64> totals(width, 0);
    PacedCancel pacer(cancel, kWorkPerCancelPoll);
    for (const auto& [node, supply] : supplies) {
        if (supply == 0) continue;
        pacer.add(width);
        // |INT64_MIN| wraps to itself here; the first draw then rejects the
        // range [0, INT64_MIN] as empty, and with K = 1 (no draw) the single
        // entry negates back to INT64_MIN, the node's own supply.
        const i64 reach = static_cast<i64>(magnitude(supply));
        for (i64& cut : cuts) cut = rng.uniform_int_inclusive(0, reach);

        i64* const row = append_row(partition, node, width);
        write_gaps(row, sorter.sort(cuts, reach), reach, supply < 0);
        add_to_totals(totals, row);
    }

    balance_with_totals(partition, supplies, std::move(totals), &rng, cancel);
    return partition;
}

}  // namespace quendix
