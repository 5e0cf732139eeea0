// The maximum flow of one commodity from its supply nodes to its demand
// nodes, and the nodes on the source side of the least minimum cut: exact
// 64-bit arithmetic, one thread, no Python. The arcs' layout is built once
// per file and shared read-only by the commodities, each of which is
// tested on its own thread with only its own rooms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/cancel.h"
#include "base/outcome.h"
#include "companion/network_columns.h"

namespace quendix::companion {

// The residual network's arc ends of a file, grouped by node: every arc
// (but self-loops, which carry nothing) twice, at its tail and at its head,
// and every node linked to a super source (numbered `nodes`) and a super
// sink (`nodes` + 1). It holds no room: that is the commodity's. Made by
// cut_topology only, which keeps every index in range.
struct CutTopology {
    using Index = std::int32_t;

    // An arc end: its other node, and its twin there (side by side, as the
    // searches read them together).
    struct End {
        Index to, pair;
    };

    std::size_t nodes = 0;
    std::vector<Index> first;  // node v's arc ends are first[v] .. first[v + 1] - 1
    std::vector<End> ends;
    std::vector<Index> slot;  // arc a's end at its tail, or -1 for a self-loop
};

// Nodes are numbered 0 .. nodes - 1; arc a runs from tail[a] to head[a]. An
// error value for an arc end outside the nodes, columns of different
// lengths, or more nodes or arcs than 32-bit indices hold.
Outcome<std::shared_ptr<const CutTopology>> cut_topology(Int64Column tail, Int64Column head,
                                                         std::size_t nodes);

// One commodity on a topology: arc a may carry min(capacity[a], bound[a],
// limit) (bound left out when empty), nothing when that is 0 or less. A
// super source feeds every node its positive supply, every node of
// negative supply drains its demand into a super sink.
struct CommodityRooms {
    Int64Column capacity, bound;
    Int64Column supply;
    i64 limit = 0;  // no arc needs more than what the supplies add up to
};

// The maximum flow; `source_side` (one byte a node) is set to 1 for the
// nodes that the residual network of a maximum flow reaches from the super
// source, 0 for the others: the same set for every maximum flow. An error
// value for columns whose lengths are not the topology's arcs or nodes, a
// negative limit or supplies that add up beyond the 64-bit range. Polls
// `cancel` every so often (it throws Cancelled to stop).
Outcome<i64> max_flow_cut(const CutTopology& topology, const CommodityRooms& rooms,
                          std::span<std::uint8_t> source_side, const CancelCheck& cancel);

// Both steps at once for a single commodity, its nodes numbered by the
// supply column.
struct CutNetwork {
    Int64Column tail, head, capacity, bound;
    Int64Column supply;
    i64 limit = 0;
};

Outcome<i64> max_flow_cut(const CutNetwork& network, std::span<std::uint8_t> source_side,
                          const CancelCheck& cancel);

}  // namespace quendix::companion
