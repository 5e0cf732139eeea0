// The arc tables of a record: per arc and commodity a cost and a capacity
// (copied, or drawn in a band around the arc's own value), then the
// optional capacity zeroing, filled in blocks of arcs that threads can
// take in any order.
//
// The draws go arc by arc, and within an arc commodity by commodity, the
// cost before the capacity, through one stream that starts at the
// beginning of the seed's generator; only a band that is wider than a point
// draws. A block's first draw is the count of draws of the arcs before it,
// so a thread that knows it reads exactly what one thread going through
// all arcs would have read there.
#pragma once

#include <cstddef>
#include <span>

#include "logic/generator/capacity_zeroing.h"
#include "logic/generator/generator.h"
#include "random/seeded_generator.h"

namespace quendix {

class ArcExpansion {
public:
    // Sizes the record's arc lists and tables, leaving their entries for
    // the blocks to write. `arcs_per_block` 0 picks the size.
    ArcExpansion(MultiCommodityRecord& record, std::span<const Arc> edges, const GeneratorSettings& settings,
                 std::size_t arcs_per_block);

    std::size_t blocks() const { return blocks_; }
    std::size_t arcs_per_block() const { return arcs_per_block_; }
    // Values written in all, counting an arc's pair and input capacity.
    std::size_t values() const { return edges_.size() * (values_per_arc_ + 3); }

    // The 64-bit draws block b takes from the stream.
    u64 draws_of(std::size_t block) const;

    // Writes block b; `first_draw` is where its draws start in the stream,
    // `rng` any generator of the settings' seed (it is moved there).
    void fill(std::size_t block, u64 first_draw, SeededGenerator& rng) const;

private:
    std::span<const Arc> edges_;
    const GeneratorSettings& settings_;
    std::size_t width_ = 0;           // K
    std::size_t cost_width_ = 0;      // K when costs vary, else 1
    std::size_t capacity_width_ = 0;  // K when capacities vary, else 0
    std::size_t values_per_arc_ = 0;
    std::size_t arcs_per_block_ = 1;
    std::size_t blocks_ = 0;
    CapacityZeroing zeroing_;
    Pair* arcs_ = nullptr;
    i64* input_capacities_ = nullptr;
    i64* costs_ = nullptr;
    i64* capacities_ = nullptr;
};

}  // namespace quendix
