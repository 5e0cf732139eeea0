// Capacity zeroing: closes a fixed, evenly strided pattern of arcs for each
// commodity, then reopens every arc that ended up closed to all of them.
#pragma once

#include <span>

#include "utils/list_map.h"

namespace quendix {

// `capacities` holds K entries per arc, arc-major; `input_capacities` the
// arcs' own capacities, which a reopened entry gets back. Only a fraction
// strictly between 0 and 1, or NaN, does anything.
void zero_capacities(std::span<i64> capacities, std::span<const i64> input_capacities, u64 num_commodities,
                     double fraction);

}  // namespace quendix
