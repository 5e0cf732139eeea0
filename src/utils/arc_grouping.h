// Groups arcs by their ordered (tail, head) pair: each arc's parallel index,
// the number of pairs that carry parallel arcs, and the (tail, head) ->
// positions map, each computed only where it is needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/list_map.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"

namespace quendix {

struct ArcGrouping {
    ArcIndexMap arc_indices;
    // Pairs that carry two or more arcs.
    u64 num_parallel_arc_pairs = 0;
};

// The ranges of tails and heads and whether tails never decrease, gathered
// by a reader as it parses so that grouping needs no extra pass over a
// large arc list to find them.
struct ArcSpread {
    i64 min_tail = std::numeric_limits<i64>::max();
    i64 max_tail = std::numeric_limits<i64>::min();
    i64 min_head = std::numeric_limits<i64>::max();
    i64 max_head = std::numeric_limits<i64>::min();
    bool tails_ascending = true;

    void add(i64 tail, i64 head) {
        tails_ascending &= max_tail <= tail;
        min_tail = std::min(min_tail, tail);
        max_tail = std::max(max_tail, tail);
        min_head = std::min(min_head, head);
        max_head = std::max(max_head, head);
    }

    // Takes in the spread of the arcs that follow these.
    void merge(const ArcSpread& later) {
        tails_ascending &= later.tails_ascending && max_tail <= later.min_tail;
        min_tail = std::min(min_tail, later.min_tail);
        max_tail = std::max(max_tail, later.max_tail);
        min_head = std::min(min_head, later.min_head);
        max_head = std::max(max_head, later.max_head);
    }
};

// Sets every arc's `index` to the number of earlier arcs (in span order)
// with the same tail and head, and returns the number of pairs that carry
// two or more arcs. No positions map is built. Arcs listed tail by tail
// need no per-arc scratch; others one 64-bit sort key per arc, or, when
// their ids are too spread to pack (tail, head, position) into one word,
// a 24-byte key. Every `index` must be 0 on entry, as the readers build
// their arcs: only nonzero indices are written, which spares a scattered
// write per arc. `spread` must describe exactly these arcs. `threads`
// threads share the work; the result is the same for any number.
u64 number_parallel_arcs(std::span<Arc> arcs, const ArcSpread& spread, unsigned threads = 1);
u64 number_parallel_arcs(std::span<Triple> arcs, const ArcSpread& spread, unsigned threads = 1);

// How many of `available` threads are worth numbering `arcs` arcs.
unsigned numbering_threads(std::size_t arcs, unsigned available);

// The same for triples, also returning the map from each pair to its
// positions (pairs ascending, positions ascending), for a record that keeps
// the map.
ArcGrouping group_arcs(std::span<Triple> arcs, const ArcSpread& spread);

// The (tail, head) -> positions map of arcs already numbered; the arcs are
// only read (their `index` fields are not looked at).
ArcIndexMap arc_index_map(std::span<const Arc> arcs);
ArcIndexMap arc_index_map(std::span<const Triple> arcs);

// A generated record's arcs as (tail, head, index) triples, numbered as the
// network it was made from numbers them.
std::vector<Triple> numbered_arcs(const MultiCommodityRecord& record);

}  // namespace quendix
