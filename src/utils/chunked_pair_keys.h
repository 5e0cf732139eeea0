// Numbering a large arc list's parallel arcs from keys that a file reader
// makes chunk by chunk while it parses (arc_grouping.h numbers a whole list).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/core_types.h"
#include "records/network.h"
#include "utils/arc_grouping.h"

namespace quendix {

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

}  // namespace quendix
