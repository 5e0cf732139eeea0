#include "utils/arc_grouping.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quendix {

namespace {

struct HeadAt {
    i64 head;
    u64 position;
};

// Sorts the few arcs of one tail. Short runs take a plain insertion sort:
// std::sort's own moves each element with a library call here.
template <class T, class Less>
void sort_run(T* first, T* last, Less less) {
    if (last - first > 32) {
        std::sort(first, last, less);
        return;
    }
    for (T* i = first + 1; i < last; ++i) {
        const T value = *i;
        T* j = i;
        for (; j > first && less(value, *(j - 1)); --j) *j = *(j - 1);
        *j = value;
    }
}

// Positions are unique, so ordering by (head, position) is the stable
// order by head.
void sort_by_head(HeadAt* first, HeadAt* last) {
    sort_run(first, last, [](const HeadAt& a, const HeadAt& b) {
        return a.head != b.head ? a.head < b.head : a.position < b.position;
    });
}

// Collects the grouping from the arcs of one tail at a time, tails
// ascending, each tail's arcs sorted by (head, position).
template <class A>
class GroupBuilder {
public:
    explicit GroupBuilder(std::span<A> arcs) : arcs_(arcs) {
        // Reserved for the worst case (every pair distinct); pages that are
        // never written are never touched, and finish() trims a large excess.
        ArcIndexMap& map = result_.arc_indices;
        map.pairs.reserve(arcs.size());
        map.offsets.reserve(arcs.size() + 1);
        map.positions.reserve(arcs.size());
    }

    void add_tail(i64 tail, const HeadAt* first, const HeadAt* last) {
        ArcIndexMap& map = result_.arc_indices;
        while (first != last) {
            const i64 head = first->head;
            i64 index = 0;
            map.pairs.push_back(Pair{tail, head});
            for (; first != last && first->head == head; ++first, ++index) {
                map.positions.push_back(first->position);
                if (index != 0) arcs_[first->position].index = index;
            }
            map.offsets.push_back(map.positions.size());
            if (index >= 2) ++result_.num_parallel_arc_pairs;
        }
    }

    ArcGrouping finish() {
        ArcIndexMap& map = result_.arc_indices;
        if (map.pairs.size() < map.pairs.capacity() / 2) {
            map.pairs.shrink_to_fit();
            map.offsets.shrink_to_fit();
        }
        return std::move(result_);
    }

private:
    std::span<A> arcs_;
    ArcGrouping result_;
};

// Arcs listed tail by tail (as most generators write them): each run of
// one tail is grouped in place, in a single pass.
template <class A>
ArcGrouping group_tail_runs(std::span<A> arcs) {
    GroupBuilder<A> builder(arcs);
    std::vector<HeadAt> run;
    const std::size_t n = arcs.size();
    for (std::size_t p = 0; p < n;) {
        const i64 tail = arcs[p].tail;
        run.clear();
        for (; p < n && arcs[p].tail == tail; ++p) run.push_back(HeadAt{arcs[p].head, p});
        sort_by_head(run.data(), run.data() + run.size());
        builder.add_tail(tail, run.data(), run.data() + run.size());
    }
    return builder.finish();
}

// Bits that hold any position 0..n-1 (at least one).
unsigned position_bits_for(std::size_t n) {
    return std::max(1u, static_cast<unsigned>(std::bit_width(n - 1)));
}

// Stable LSD radix sort of `values` on bits [low, high), in as few passes
// of at most 11 bits as the width allows. `scratch` is the same size.
void radix_sort(std::vector<u64>& values, std::vector<u64>& scratch, unsigned low, unsigned high) {
    if (high <= low) return;
    const unsigned passes = (high - low + 10) / 11;
    const unsigned digit_bits = (high - low + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << digit_bits;
    const u64 digit_mask = buckets - 1;
    std::vector<std::size_t> counts(passes * buckets, 0);
    for (u64 v : values) {
        for (unsigned pass = 0; pass < passes; ++pass)
            ++counts[pass * buckets + ((v >> (low + pass * digit_bits)) & digit_mask)];
    }
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = low + pass * digit_bits;
        std::size_t* count = counts.data() + pass * buckets;
        // A digit shared by every value moves nothing.
        if (count[(values[0] >> shift) & digit_mask] == values.size()) continue;
        std::size_t sum = 0;
        for (std::size_t b = 0; b < buckets; ++b) sum += std::exchange(count[b], sum);
        for (u64 v : values) scratch[count[(v >> shift) & digit_mask]++] = v;
        values.swap(scratch);
    }
}

// Tails and heads within ranges small enough that (tail, head, position)
// packs into 64 bits, the usual 1..N numbering included, listed in any
// order. A radix sort on the tail bits only reads and writes memory in
// order; each tail's few arcs are then sorted in cache, where the packed
// value orders them by (head, position).
template <class A>
ArcGrouping group_by_radix(std::span<A> arcs, i64 min_tail, unsigned tail_bits, i64 min_head,
                           unsigned head_bits) {
    const std::size_t n = arcs.size();
    const unsigned position_bits = position_bits_for(n);
    const unsigned pair_shift = position_bits;
    const unsigned tail_shift = position_bits + head_bits;
    const u64 position_mask = (u64{1} << position_bits) - 1;
    const u64 head_mask = head_bits == 0 ? 0 : (~u64{0} >> (64 - head_bits));

    std::vector<u64> keys(n);
    for (std::size_t p = 0; p < n; ++p) {
        const u64 tail_offset = static_cast<u64>(arcs[p].tail) - static_cast<u64>(min_tail);
        const u64 head_offset = static_cast<u64>(arcs[p].head) - static_cast<u64>(min_head);
        keys[p] = (tail_offset << tail_shift) | (head_offset << pair_shift) | p;
    }
    std::vector<u64> scratch(n);
    radix_sort(keys, scratch, tail_shift, tail_shift + tail_bits);

    ArcGrouping result;
    ArcIndexMap& map = result.arc_indices;
    map.pairs.reserve(n);
    map.offsets.reserve(n + 1);
    // The sort's scratch space has exactly the room the positions need, and
    // its pages are already mapped.
    scratch.clear();
    map.positions.swap(scratch);
    // (position, index) of every arc after the first of its pair.
    std::vector<u64> later_arcs;
    for (std::size_t begin = 0; begin < n;) {
        const u64 tail_key = keys[begin] >> tail_shift;
        std::size_t end = begin + 1;
        while (end < n && (keys[end] >> tail_shift) == tail_key) ++end;
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                  keys.begin() + static_cast<std::ptrdiff_t>(end));
        const i64 tail = static_cast<i64>(static_cast<u64>(min_tail) + tail_key);
        for (std::size_t i = begin; i < end;) {
            const u64 pair = keys[i] >> pair_shift;
            map.pairs.push_back(
                Pair{tail, static_cast<i64>(static_cast<u64>(min_head) + (pair & head_mask))});
            i64 index = 0;
            for (; i < end && (keys[i] >> pair_shift) == pair; ++i, ++index) {
                const u64 position = keys[i] & position_mask;
                map.positions.push_back(position);
                // Most pairs carry one arc: only the later arcs of a pair
                // need writing, and they are written in position order
                // below rather than scattered as they come.
                if (index != 0) later_arcs.push_back((position << position_bits) | static_cast<u64>(index));
            }
            map.offsets.push_back(map.positions.size());
            if (index >= 2) ++result.num_parallel_arc_pairs;
        }
        begin = end;
    }
    if (map.pairs.size() < map.pairs.capacity() / 2) {
        map.pairs.shrink_to_fit();
        map.offsets.shrink_to_fit();
    }
    keys.clear();
    keys.shrink_to_fit();
    std::sort(later_arcs.begin(), later_arcs.end());
    for (u64 entry : later_arcs) arcs[entry >> position_bits].index = static_cast<i64>(entry & position_mask);
    return result;
}

// Any other spread of tails: one comparison sort of the whole arc list.
template <class A>
ArcGrouping group_by_sorting(std::span<A> arcs) {
    const std::size_t n = arcs.size();
    struct Key {
        i64 tail, head;
        u64 position;
    };
    std::vector<Key> keys(n);
    for (std::size_t p = 0; p < n; ++p) keys[p] = Key{arcs[p].tail, arcs[p].head, p};
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.tail != b.tail) return a.tail < b.tail;
        if (a.head != b.head) return a.head < b.head;
        return a.position < b.position;
    });
    GroupBuilder<A> builder(arcs);
    std::vector<HeadAt> run;
    for (std::size_t i = 0; i < n;) {
        const i64 tail = keys[i].tail;
        run.clear();
        for (; i < n && keys[i].tail == tail; ++i) run.push_back(HeadAt{keys[i].head, keys[i].position});
        builder.add_tail(tail, run.data(), run.data() + run.size());
    }
    return builder.finish();
}

template <class A>
ArcGrouping group(std::span<A> arcs, const ArcSpread& spread) {
    if (arcs.empty()) return {};
    if (spread.tails_ascending) return group_tail_runs(arcs);
    const auto bits_of = [](i64 min, i64 max) {
        return static_cast<unsigned>(std::bit_width(static_cast<u64>(max) - static_cast<u64>(min)));
    };
    const unsigned tail_bits = bits_of(spread.min_tail, spread.max_tail);
    const unsigned head_bits = bits_of(spread.min_head, spread.max_head);
    const unsigned position_bits = position_bits_for(arcs.size());
    if (position_bits <= 32 && tail_bits + head_bits + position_bits <= 64) {
        return group_by_radix(arcs, spread.min_tail, tail_bits, spread.min_head, head_bits);
    }
    return group_by_sorting(arcs);
}

template <class A>
ArcSpread spread_of(std::span<const A> arcs) {
    ArcSpread spread;
    for (const A& arc : arcs) spread.add(arc.tail, arc.head);
    return spread;
}

}  // namespace

ArcGrouping group_arcs(std::span<Arc> arcs, const ArcSpread& spread) { return group(arcs, spread); }

ArcGrouping group_arcs(std::span<Triple> arcs, const ArcSpread& spread) { return group(arcs, spread); }

ArcGrouping group_arcs(std::span<Arc> arcs) { return group(arcs, spread_of<Arc>(arcs)); }

ArcGrouping group_arcs(std::span<Triple> arcs) { return group(arcs, spread_of<Triple>(arcs)); }

}  // namespace quendix
