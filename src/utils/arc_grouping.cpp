#include "utils/arc_grouping.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quendix {

namespace {

struct HeadAt {
    i64 head;
    u64 position;
};

bool head_then_position(const HeadAt& a, const HeadAt& b) {
    return a.head != b.head ? a.head < b.head : a.position < b.position;
}

// Collects the grouping from arcs visited in (tail, head, position) order.
template <class A>
class GroupBuilder {
public:
    GroupBuilder(std::span<A> arcs) : arcs_(arcs) { result_.arc_indices.positions.reserve(arcs.size()); }

    // One tail's arcs, already sorted by (head, position).
    void add_tail(i64 tail, const HeadAt* first, const HeadAt* last) {
        ArcIndexMap& map = result_.arc_indices;
        while (first != last) {
            const i64 head = first->head;
            i64 index = 0;
            map.pairs.push_back(Pair{tail, head});
            for (; first != last && first->head == head; ++first, ++index) {
                map.positions.push_back(first->position);
                arcs_[first->position].index = index;
            }
            map.offsets.push_back(map.positions.size());
            if (index >= 2) ++result_.num_parallel_arc_pairs;
        }
    }

    ArcGrouping finish() { return std::move(result_); }

private:
    std::span<A> arcs_;
    ArcGrouping result_;
};

void sort_by_head(HeadAt* first, HeadAt* last) {
    if (std::is_sorted(first, last, [](const HeadAt& a, const HeadAt& b) { return a.head < b.head; })) return;
    // Positions are unique, so ordering by (head, position) is the stable
    // order by head.
    std::sort(first, last, head_then_position);
}

// Tails spread over a range not much wider than the number of arcs (the
// usual 1..N node numbering) are bucketed directly: one counting pass, one
// scatter, then a small sort by head inside each tail.
template <class A>
ArcGrouping group_by_tail_buckets(std::span<A> arcs, i64 min_tail, u64 range) {
    const std::size_t n = arcs.size();
    const std::size_t buckets = static_cast<std::size_t>(range) + 1;
    std::vector<std::size_t> bound(buckets + 1, 0);
    for (const A& arc : arcs) ++bound[static_cast<u64>(arc.tail) - static_cast<u64>(min_tail) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) bound[b] += bound[b - 1];
    std::vector<HeadAt> sorted(n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t b = static_cast<u64>(arcs[p].tail) - static_cast<u64>(min_tail);
        sorted[bound[b]++] = HeadAt{arcs[p].head, p};
    }
    // After the scatter bound[b] is the end of bucket b.
    GroupBuilder<A> builder(arcs);
    std::size_t begin = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t end = bound[b];
        if (end == begin) continue;
        sort_by_head(sorted.data() + begin, sorted.data() + end);
        builder.add_tail(static_cast<i64>(static_cast<u64>(min_tail) + b), sorted.data() + begin,
                         sorted.data() + end);
        begin = end;
    }
    return builder.finish();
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
ArcGrouping group(std::span<A> arcs) {
    if (arcs.empty()) return {};
    i64 min_tail = arcs[0].tail;
    i64 max_tail = arcs[0].tail;
    for (const A& arc : arcs) {
        min_tail = std::min(min_tail, arc.tail);
        max_tail = std::max(max_tail, arc.tail);
    }
    const u64 range = static_cast<u64>(max_tail) - static_cast<u64>(min_tail);
    const u64 bucket_limit = 2 * static_cast<u64>(arcs.size()) + 65536;
    if (range < bucket_limit) return group_by_tail_buckets(arcs, min_tail, range);
    return group_by_sorting(arcs);
}

}  // namespace

ArcGrouping group_arcs(std::span<Arc> arcs) { return group(arcs); }

ArcGrouping group_arcs(std::span<Triple> arcs) { return group(arcs); }

}  // namespace quendix
