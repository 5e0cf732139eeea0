// Groups arcs by their ordered (tail, head) pair: each arc's parallel index,
// the number of pairs that carry parallel arcs, and the (tail, head) ->
// positions map, each computed only where it is needed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/list_map.h"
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

// The keys of number_parallel_arcs, made by a reader chunk by chunk as it
// places the arcs: each chunk's arcs are turned into keys and grouped by
// tail on the thread that parsed them, while they are still in its cache,
// so that numbering at the end reads only the keys, one group at a time,
// and never the arc list. The key layout is fixed up front from the counts
// a problem line claims (ids in [0, nodes], at most `arcs` arcs); a chunk
// placed before that, or whose arcs do not fit it, turns the keys off, and
// the reader numbers with number_parallel_arcs instead (same result).
class ChunkedPairKeys {
public:
    // Where one chunk's keys go: its arcs' first position and count, and
    // where each tail group starts among them.
    struct Chunk {
        std::size_t offset = 0;
        std::size_t count = 0;
        std::uint32_t* starts = nullptr;
    };

    // Fixes the layout, at most once and before the first add_chunk(). A
    // claim too large to hold keys for leaves them off.
    void plan(i64 nodes, u64 arcs);

    // In file order, one at a time: the next chunk's `count` arcs, placed
    // from `offset` on.
    Chunk add_chunk(std::size_t offset, std::size_t count);

    // A chunk's arc as fill() takes it: tail and head in one word. Exact
    // for the ids fill() accepts.
    static u64 pack(i64 tail, i64 head) {
        return (static_cast<u64>(tail) << 32) | static_cast<std::uint32_t>(head);
    }

    // The keys of a chunk's arcs, from their packed pairs and the spread
    // of their ids, on any thread once add_chunk() has returned the
    // chunk's place; chunks may be filled at the same time.
    void fill(const Chunk& chunk, const ArcSpread& spread, std::span<const u64> pairs);

    // number_parallel_arcs for the arcs of every chunk added, filled and in
    // place (`arcs` holds exactly them); nullopt, with the arcs untouched,
    // when the keys are off. The keys are spent.
    std::optional<u64> number(std::span<Arc> arcs, unsigned threads);
    std::optional<u64> number(std::span<Triple> arcs, unsigned threads);

private:
    template <class A>
    std::optional<u64> number_arcs(std::span<A> arcs, unsigned threads);

    bool planned_ = false;
    std::atomic<bool> off_{false};
    unsigned id_bits_ = 0;
    unsigned position_bits_ = 0;
    unsigned group_bits_ = 0;
    std::size_t capacity_ = 0;
    std::unique_ptr<u64[]> keys_;
    std::vector<std::unique_ptr<std::uint32_t[]>> starts_;
    std::vector<Chunk> chunks_;
};

// The (tail, head) -> positions map of arcs already numbered; the arcs are
// only read (their `index` fields are not looked at).
ArcIndexMap arc_index_map(std::span<const Arc> arcs);
ArcIndexMap arc_index_map(std::span<const Triple> arcs);

}  // namespace quendix
