/*
 * Words the arc-end error, counting arcs from 1, and totals supplies and demands separately so
 * that a caller can compare them.
 */
#include "companion/network_columns.h"

#include <limits>
#include <string>

namespace quendix::companion {

ErrorText arc_end_outside(std::size_t arc, std::size_t nodes) {
    return ErrorText{"arc " + std::to_string(arc + 1) + " has an end outside the " + std::to_string(nodes) +
                     " nodes"};
}

Outcome<SupplyTotals> supply_totals(Int64Column supply) {
    SupplyTotals totals;
    for (std::size_t v = 0; v < supply.size; ++v) {
        const i64 b = supply[v];
        i64& sum = b > 0 ? totals.supplied : totals.demanded;
        // The minimum is refused first because `-b` would overflow on it; 5, -3, -2 leave both
        // sums at 5.
        if (b == std::numeric_limits<i64>::min() || __builtin_add_overflow(sum, b > 0 ? b : -b, &sum))
            return ErrorText{"the supplies or the demands add up beyond the 64-bit range"};
    }
    return totals;
}

}  // namespace quendix::companion
