// The spread split: K-1 random cut points on [0, |s|], the gaps between them
// as the commodity amounts, then the balancing pass on the same generator.
#include <algorithm>
#include <vector>

#include "logic/generator/partition_storage.h"
#include "logic/generator/splits.h"
#include "utils/internal_error.h"
#include "utils/memory_budget.h"

namespace quendix {

namespace {

constexpr std::size_t kNodesPerCancelPoll = 1024;

std::size_t count_nonzero(const SupplyMap& supplies) {
    return static_cast<std::size_t>(
        std::count_if(supplies.begin(), supplies.end(), [](const auto& e) { return e.second != 0; }));
}

// The K-1 cut points of one node, kept for reuse across nodes. K = 0 asks
// for 2^64 - 1 of them, which no list can hold.
std::vector<i64> cut_point_buffer(u64 num_commodities) {
    const u64 cuts = num_commodities - 1;
    if (num_commodities == 0) throw InternalError("capacity overflow");
    ensure_allocatable(cuts, sizeof(i64));
    return std::vector<i64>(static_cast<std::size_t>(cuts));
}

}  // namespace

Partition split_spread(const SupplyMap& supplies, u64 num_commodities, u64 seed, const CancelCheck& cancel) {
    SeededGenerator rng(seed);
    Partition partition;
    const std::size_t rows = count_nonzero(supplies);
    if (rows == 0) return partition;

    std::vector<i64> cuts = cut_point_buffer(num_commodities);
    reserve_partition(partition, rows, num_commodities);
    std::size_t done = 0;
    for (const auto& [node, supply] : supplies) {
        if (supply == 0) continue;
        if (++done % kNodesPerCancelPoll == 0) cancel.poll();
        // |INT64_MIN| wraps to itself here; the first draw then rejects the
        // range [0, INT64_MIN] as empty, and with K = 1 (no draw) the single
        // entry negates back to INT64_MIN, the node's own supply.
        const i64 reach = static_cast<i64>(magnitude(supply));
        for (i64& cut : cuts) cut = rng.uniform_int_inclusive(0, reach);
        std::sort(cuts.begin(), cuts.end());

        const bool negative = supply < 0;
        auto entry = [negative](i64 gap) { return negative ? static_cast<i64>(u64{0} - static_cast<u64>(gap)) : gap; };
        i64 previous = 0;
        for (const i64 cut : cuts) {
            partition.values.push_back(entry(cut - previous));
            previous = cut;
        }
        partition.values.push_back(entry(static_cast<i64>(static_cast<u64>(reach) - static_cast<u64>(previous))));
        partition.keys.push_back(node);
        partition.offsets.push_back(partition.values.size());
    }

    balance_commodity_totals(partition, supplies, num_commodities, &rng, cancel);
    return partition;
}

}  // namespace quendix
