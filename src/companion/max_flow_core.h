// The maximum flow of one commodity from its supply nodes to its demand
// nodes, and the nodes on the source side of the least minimum cut: exact
// 64-bit arithmetic, one thread, no Python. Several commodities are tested
// at once by calling it from several threads.
#pragma once

#include <cstdint>
#include <span>

#include "base/cancel.h"
#include "base/outcome.h"
#include "companion/network_simplex_core.h"

namespace quendix::companion {

// Nodes are numbered 0 .. supply.size - 1. Arc a runs from tail[a] to
// head[a] and may carry min(capacity[a], bound[a], limit) (bound left out
// when empty), nothing when that is 0 or less; self-loops carry nothing. A
// super source feeds every node its positive supply, every node of negative
// supply drains its demand into a super sink.
struct CutNetwork {
    Int64Column tail, head, capacity, bound;
    Int64Column supply;
    i64 limit = 0;  // no arc needs more than what the supplies add up to
};

// The maximum flow; `source_side` (one byte a node) is set to 1 for the
// nodes that the residual network of a maximum flow reaches from the super
// source, 0 for the others: the same set for every maximum flow. An error
// value for an arc end outside the nodes, columns of different lengths,
// more nodes or arcs than 32-bit indices hold, a negative limit or supplies
// that add up beyond the 64-bit range. Polls `cancel` every so often (it
// throws Cancelled to stop).
Outcome<i64> max_flow_cut(const CutNetwork& network, std::span<std::uint8_t> source_side,
                          const CancelCheck& cancel);

}  // namespace quendix::companion
