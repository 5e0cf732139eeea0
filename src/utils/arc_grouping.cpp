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

// Positions are unique, so ordering by (head, position) is the stable
// order by head. Runs of one tail are short, and often already in order.
void sort_by_head(HeadAt* first, HeadAt* last) {
    const auto by_head = [](const HeadAt& a, const HeadAt& b) { return a.head < b.head; };
    if (std::is_sorted(first, last, by_head)) return;
    std::sort(first, last, [](const HeadAt& a, const HeadAt& b) {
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
                arcs_[first->position].index = index;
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

// Tails spread over a range not much wider than the number of arcs (the
// usual 1..N node numbering) are bucketed directly: one counting pass and
// one stable scatter.
template <class A>
ArcGrouping group_by_tail_buckets(std::span<A> arcs, i64 min_tail, u64 range) {
    const std::size_t n = arcs.size();
    const std::size_t buckets = static_cast<std::size_t>(range) + 1;
    const auto bucket_of = [min_tail](const A& arc) {
        return static_cast<std::size_t>(static_cast<u64>(arc.tail) - static_cast<u64>(min_tail));
    };
    std::vector<std::size_t> bound(buckets + 1, 0);
    for (const A& arc : arcs) ++bound[bucket_of(arc) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) bound[b] += bound[b - 1];
    std::vector<HeadAt> sorted(n);
    for (std::size_t p = 0; p < n; ++p) sorted[bound[bucket_of(arcs[p])]++] = HeadAt{arcs[p].head, p};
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
    bool tails_ascending = true;
    i64 previous = arcs[0].tail;
    for (const A& arc : arcs) {
        min_tail = std::min(min_tail, arc.tail);
        max_tail = std::max(max_tail, arc.tail);
        tails_ascending &= previous <= arc.tail;
        previous = arc.tail;
    }
    if (tails_ascending) return group_tail_runs(arcs);
    const u64 range = static_cast<u64>(max_tail) - static_cast<u64>(min_tail);
    const u64 bucket_limit = 2 * static_cast<u64>(arcs.size()) + 65536;
    if (range < bucket_limit) return group_by_tail_buckets(arcs, min_tail, range);
    return group_by_sorting(arcs);
}

}  // namespace

ArcGrouping group_arcs(std::span<Arc> arcs) { return group(arcs); }

ArcGrouping group_arcs(std::span<Triple> arcs) { return group(arcs); }

}  // namespace quendix
