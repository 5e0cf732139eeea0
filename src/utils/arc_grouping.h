// Groups arcs by their ordered (tail, head) pair: each arc's parallel index
// and the (tail, head) -> positions map, computed once after a file has
// been read.
#pragma once

#include <span>

#include "utils/list_map.h"
#include "utils/network.h"

namespace quendix {

struct ArcGrouping {
    ArcIndexMap arc_indices;
    // Pairs that carry two or more arcs.
    u64 num_parallel_arc_pairs = 0;
};

// Sets every arc's `index` to the number of earlier arcs (in span order)
// with the same tail and head, and returns the map from each pair to its
// positions (pairs ascending, positions ascending).
ArcGrouping group_arcs(std::span<Arc> arcs);
ArcGrouping group_arcs(std::span<Triple> arcs);

}  // namespace quendix
