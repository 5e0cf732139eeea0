// The balancing pass for callers that already hold the commodity totals:
// the splits sum them while they build the rows, which spares the pass a
// full read of the partition.
#pragma once

#include <vector>

#include "base/cancel.h"
#include "base/list_map.h"
#include "random/seeded_generator.h"

namespace quendix {

// `totals` must be the sums of entry k over all rows, for k < K, and every
// row must have at least K entries.
void balance_with_totals(Partition& partition, const SupplyMap& supplies, std::vector<i64> totals,
                         SeededGenerator* rng, const CancelCheck& cancel);

// Adds a row's first totals.size() entries to the totals, wrapping on
// overflow like the pass itself.
inline void add_to_totals(std::vector<i64>& totals, const i64* row) {
    for (std::size_t k = 0; k < totals.size(); ++k) {
        totals[k] = static_cast<i64>(static_cast<u64>(totals[k]) + static_cast<u64>(row[k]));
    }
}

}  // namespace quendix
