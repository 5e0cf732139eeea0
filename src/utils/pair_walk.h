// The one place where arcs are numbered within their (tail, head) pair,
// and the sorted 64-bit keys it walks: shared by the numbering of whole arc
// lists (arc_grouping.cpp) and of keys a reader makes chunk by chunk
// (chunked_pair_keys.cpp), so that both number arcs by the same rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/core_types.h"
#include "chunked/parallel.h"

namespace quendix::pair_walk {

constexpr unsigned kMaxDigitBits = 11;

// Stable LSD radix sort of `size` keys on bits [low, high), in as few
// passes of at most kMaxDigitBits bits as the width allows, ping-ponging
// between `keys` and `buffer` (as large); returns whichever holds the
// result.
inline u64* radix_sort(u64* keys, u64* buffer, std::size_t size, unsigned low, unsigned high,
                       std::vector<std::size_t>& counts) {
    if (high <= low || size < 2) return keys;
    const unsigned passes = (high - low + kMaxDigitBits - 1) / kMaxDigitBits;
    const unsigned digit_bits = (high - low + passes - 1) / passes;
    const std::size_t digits = std::size_t{1} << digit_bits;
    const u64 digit_mask = digits - 1;
    counts.assign(passes * digits, 0);
    for (std::size_t i = 0; i < size; ++i) {
        for (unsigned pass = 0; pass < passes; ++pass)
            ++counts[pass * digits + ((keys[i] >> (low + pass * digit_bits)) & digit_mask)];
    }
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = low + pass * digit_bits;
        std::size_t* count = counts.data() + pass * digits;
        // A digit shared by every key moves nothing.
        if (count[(keys[0] >> shift) & digit_mask] == size) continue;
        std::size_t sum = 0;
        for (std::size_t d = 0; d < digits; ++d) sum += std::exchange(count[d], sum);
        for (std::size_t i = 0; i < size; ++i) buffer[count[(keys[i] >> shift) & digit_mask]++] = keys[i];
        std::swap(keys, buffer);
    }
    return keys;
}

// Applies `count` deferred index writes, (position << position_bits) |
// index each, in position order: `entries` is sorted in place, with the
// rest of its area of `area_size` slots as the sort's buffer when it has
// room. `threads` share the writes.
template <class A>
void apply_deferred(std::span<A> arcs, u64* entries, std::size_t count, std::size_t area_size,
                    unsigned position_bits, std::vector<std::size_t>& counts, unsigned threads) {
    if (2 * count <= area_size) {
        entries = radix_sort(entries, entries + count, count, position_bits, 2 * position_bits, counts);
    } else {
        std::sort(entries, entries + count);
    }
    const u64 index_mask = ~u64{0} >> (64 - position_bits);
    run_in_parallel(threads, [&](unsigned t) {
        for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i)
            arcs[entries[i] >> position_bits].index = static_cast<i64>(entries[i] & index_mask);
    });
}

// What is done with the arcs of each pair. A sorter hands every pair's
// arcs, pairs ascending and positions ascending within a pair, to a
// PairWalker, which numbers them and passes them on to an index writer and
// a map builder (either of which may do nothing). It is the one place
// where arcs are numbered within their pair: a run of arcs sorted by
// (tail, head, position) is cut into pairs.
template <class Indices, class Map>
class PairWalker {
public:
    PairWalker(Indices& indices, Map& map) : indices_(indices), map_(map) {}

    // `same_pair(i)`: whether arc i of the run has the pair of arc i - 1;
    // `pair_at(i)` and `position_at(i)`: its pair and position. Comparing
    // neighbours, rather than cutting the run by tail first, keeps the one
    // branch per arc predictable: most arcs start a pair of their own.
    template <class SamePair, class PairAt, class PositionAt>
    void add_run(std::size_t count, SamePair same_pair, PairAt pair_at, PositionAt position_at) {
        i64 index = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const u64 position = position_at(i);
            if (i != 0 && same_pair(i)) {
                ++index;
                indices_.write(position, index);
                map_.later(position);
                if (index == 1) ++parallel_pairs_;
            } else {
                if (i != 0) map_.end_pair();
                index = 0;
                map_.first(pair_at(i), position);
            }
        }
        if (count != 0) map_.end_pair();
    }

    Indices& indices() { return indices_; }
    u64 parallel_pairs() const { return parallel_pairs_; }

private:
    Indices& indices_;
    Map& map_;
    u64 parallel_pairs_ = 0;
};

// A map builder that builds nothing, for a walk that only numbers.
struct NoMap {
    void first(Pair, u64) {}
    void later(u64) {}
    void end_pair() {}
};

// (tail, head, position) packed into one 64-bit key whose order is theirs:
// tail and head as offsets from their minima, above the position.
struct Packing {
    i64 min_tail, min_head;
    unsigned tail_bits, head_bits, position_bits;

    unsigned tail_shift() const { return head_bits + position_bits; }
    u64 tail_offset(i64 tail) const { return static_cast<u64>(tail) - static_cast<u64>(min_tail); }
    u64 key(i64 tail, i64 head, u64 position) const {
        const u64 head_offset = static_cast<u64>(head) - static_cast<u64>(min_head);
        return (tail_offset(tail) << tail_shift()) | (head_offset << position_bits) | position;
    }
    i64 tail_of(u64 key) const {
        return static_cast<i64>(static_cast<u64>(min_tail) + (key >> tail_shift()));
    }
    i64 head_of(u64 key) const {
        const u64 head_mask = head_bits == 0 ? 0 : ~u64{0} >> (64 - head_bits);
        return static_cast<i64>(static_cast<u64>(min_head) + ((key >> position_bits) & head_mask));
    }
    u64 position_of(u64 key) const { return key & (~u64{0} >> (64 - position_bits)); }
};

// About 2^kBucketKeysBits keys to a bucket on average, sorted within the
// second-level cache; at most 2^kMaxBucketBits buckets, few enough write
// streams for the scatter to stay within the caches and the TLB.
constexpr unsigned kBucketKeysBits = 13;
constexpr unsigned kMaxBucketBits = 10;

template <class Walker>
void walk_bucket(const u64* sorted, std::size_t size, const Packing& packing, Walker& walker) {
    const unsigned pair_shift = packing.position_bits;
    walker.add_run(
        size, [&](std::size_t i) { return (sorted[i] >> pair_shift) == (sorted[i - 1] >> pair_shift); },
        [&](std::size_t i) {
            return Pair{packing.tail_of(sorted[i]), packing.head_of(sorted[i])};
        },
        [&](std::size_t i) { return packing.position_of(sorted[i]); });
}

}  // namespace quendix::pair_walk
