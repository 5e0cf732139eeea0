// Splitting node supplies into K commodities.
#pragma once

#include "base/cancel.h"
#include "base/list_map.h"
#include "random/seeded_generator.h"

namespace quendix {

Partition split_uniform(const SupplyMap& supplies, u64 num_commodities, const CancelCheck& cancel = {});
Partition split_spread(const SupplyMap& supplies, u64 num_commodities, u64 seed,
                       const CancelCheck& cancel = {});
Partition split_beta_binomial(const SupplyMap& supplies, u64 num_commodities, double concentration, u64 seed,
                              const CancelCheck& cancel = {});

// Moves single units between commodities until no commodity is in surplus
// or none is in deficit. `rng` may be null (lowest surplus commodity first).
void balance_commodity_totals(Partition& partition, const SupplyMap& supplies, u64 num_commodities,
                              SeededGenerator* rng, const CancelCheck& cancel = {});

double commodity_demand_heterogeneity(const IntListMap& partition, const SupplyMap& original);

}  // namespace quendix
