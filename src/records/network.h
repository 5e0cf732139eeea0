// The single-commodity network record read from a DIMACS .min file.
#pragma once

#include <cstddef>
#include <vector>

#include "base/default_init_allocator.h"
#include "base/list_map.h"

namespace quendix {

struct Arc {
    i64 tail, head, low, up, cost, index;
};

// The arcs of a network in file order. Resizing leaves new arcs unwritten:
// the reader's threads fill their parts of a large list themselves.
using ArcList = std::vector<Arc, DefaultInitAllocator<Arc>>;

// (tail, head) -> arc positions, keys ascending; the positions of a pair
// are ascending, so the k-th position is the arc with index k. A network
// record derives it from `edges` when asked (arc_grouping.h) rather than
// keeping it: it would hold every arc a second time.
struct ArcIndexMap {
    std::vector<Pair> pairs;
    std::vector<std::size_t> offsets{0};
    std::vector<u64> positions;

    std::size_t size() const { return pairs.size(); }
    std::span<const u64> row(std::size_t i) const {
        return {positions.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
};

struct NetworkRecord {
    i64 num_nodes = 0;
    i64 num_arcs = 0;
    std::vector<i64> nodes;
    ArcList edges;
    SupplyMap supplies;
    u64 num_parallel_arc_pairs = 0;
    bool parallel = false;
};

}  // namespace quendix
