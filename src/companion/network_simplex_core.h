// The min-cost flow of one commodity, by the primal network simplex: exact
// 64-bit arithmetic, one thread, no Python. Several commodities are solved
// at once by calling it from several threads.
#pragma once

#include <cstddef>

#include "base/cancel.h"
#include "base/core_types.h"
#include "base/outcome.h"
#include "companion/network_columns.h"

namespace quendix::companion {

// Nodes are numbered 0 .. supply.size - 1. Arc a runs from tail[a] to
// head[a] and may carry up to min(capacity[a], bound[a]) (capacity[a] alone
// when bound is empty); nothing when that is 0 or less. Self-loops and
// parallel arcs are allowed, costs may be negative.
struct FlowNetwork {
    Int64Column tail, head, capacity, bound, cost;
    Int64Column supply;  // positive: supply; negative: demand
};

struct MinCostFlow {
    bool feasible = false;  // every supply can be routed to the demands (which balance)
    i64 cost = 0;           // the least cost of doing so; 0 when infeasible
};

// The optimum, or an error value for input it cannot solve exactly: an arc
// end outside the nodes, columns of different lengths, more nodes or arcs
// than 32-bit indices hold, supplies or costs whose sums or node potentials
// leave the 64-bit range, or an optimal cost beyond it. Polls `cancel`
// every few pivots (it throws Cancelled to stop).
Outcome<MinCostFlow> min_cost_flow(const FlowNetwork& network, const CancelCheck& cancel);

}  // namespace quendix::companion
