#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "utils/arc_grouping.h"

namespace quendix {
namespace {

// The grouping by its definition: an arc's index counts the earlier arcs
// with its (tail, head); the map lists every pair once, ascending, with its
// positions ascending.
struct Expected {
    std::vector<i64> indices;
    std::map<std::pair<i64, i64>, std::vector<u64>> positions;
    u64 parallel_pairs = 0;
};

template <class A>
Expected expected_grouping(const std::vector<A>& arcs) {
    Expected e;
    for (std::size_t p = 0; p < arcs.size(); ++p) {
        std::vector<u64>& list = e.positions[{arcs[p].tail, arcs[p].head}];
        e.indices.push_back(static_cast<i64>(list.size()));
        list.push_back(p);
    }
    for (const auto& entry : e.positions) e.parallel_pairs += entry.second.size() >= 2;
    return e;
}

template <class A>
void expect_indices(const std::vector<A>& arcs, const Expected& e) {
    for (std::size_t p = 0; p < arcs.size(); ++p) ASSERT_EQ(arcs[p].index, e.indices[p]) << "position " << p;
}

void expect_map(const ArcIndexMap& map, const Expected& e) {
    ASSERT_EQ(map.size(), e.positions.size());
    ASSERT_EQ(map.offsets.size(), e.positions.size() + 1);
    std::size_t i = 0;
    for (const auto& [pair, list] : e.positions) {
        EXPECT_EQ(map.pairs[i], (Pair{pair.first, pair.second}));
        const std::span<const u64> row = map.row(i);
        EXPECT_EQ(std::vector<u64>(row.begin(), row.end()), list);
        ++i;
    }
}

template <class A>
ArcSpread spread_of(const std::vector<A>& arcs) {
    ArcSpread spread;
    for (const A& arc : arcs) spread.add(arc.tail, arc.head);
    return spread;
}

struct Layout {
    const char* name;
    bool sorted_tails;
    i64 tail_low, tail_high;  // tails drawn from [tail_low, tail_high]
    i64 head_low, head_high;  // heads drawn from [head_low, head_high]
    std::size_t distinct;     // how many distinct tails and heads are drawn
    std::size_t arcs;
    // Share of arcs, in percent, on the lowest tail, so that one group of
    // tails holds most arcs.
    unsigned crowded_percent = 0;
};

std::vector<i64> sample_values(std::mt19937_64& random, i64 low, i64 high, std::size_t count) {
    const u64 width = static_cast<u64>(high) - static_cast<u64>(low);
    std::vector<i64> values(count);
    for (i64& v : values) {
        const u64 offset = width == ~u64{0} ? random() : random() % (width + 1);
        v = static_cast<i64>(static_cast<u64>(low) + offset);
    }
    values.push_back(low);
    values.push_back(high);
    return values;
}

std::vector<Arc> make_arcs(const Layout& layout, std::mt19937_64& random) {
    const std::vector<i64> tails = sample_values(random, layout.tail_low, layout.tail_high, layout.distinct);
    const std::vector<i64> heads = sample_values(random, layout.head_low, layout.head_high, layout.distinct);
    std::vector<Arc> arcs(layout.arcs);
    for (Arc& arc : arcs) {
        const bool crowded = random() % 100 < layout.crowded_percent;
        arc = Arc{crowded ? layout.tail_low : tails[random() % tails.size()],
                  heads[random() % heads.size()],
                  0,
                  0,
                  0,
                  0};
    }
    if (layout.sorted_tails) {
        std::stable_sort(arcs.begin(), arcs.end(),
                         [](const Arc& a, const Arc& b) { return a.tail < b.tail; });
    }
    return arcs;
}

// Layouts that take each way of sorting: tails in file order; tails and
// heads that pack into one key, sorted by buckets (with a counting pass on
// the low tail bits, with std::sort for widely spread tails, one tail per
// bucket, and an overfull bucket); ids too spread to pack.
std::vector<Layout> layouts() {
    constexpr i64 kMin = std::numeric_limits<i64>::min();
    constexpr i64 kMax = std::numeric_limits<i64>::max();
    std::vector<Layout> result;
    for (std::size_t n : {0u, 1u, 2u, 50u, 3000u, 20000u}) {
        result.push_back({"tails listed in order", true, 1, 40, 1, 40, 12, n});
        result.push_back({"dense tails in any order", false, 1, 40, 1, 40, 12, n});
        result.push_back({"many dense tails in any order", false, 1, 5000, 1, 5000, 2000, n});
        result.push_back({"dense negative tails", false, -25, 5, -25, 5, 12, n});
        result.push_back({"tails spread over 2^30, dense heads", false, 0, i64{1} << 30, 1, 40, 1000, n});
        result.push_back({"tails spread over the whole range", false, kMin, kMax, kMin, kMax, 12, n});
        result.push_back({"ordered tails spread over the whole range", true, kMin, kMax, kMin, kMax, 12, n});
    }
    result.push_back({"one tail", false, 7, 7, 1, 300, 300, 70000});
    result.push_back({"a few tails", false, 1, 3, 1, 300, 300, 70000});
    result.push_back({"most arcs on one tail", false, 0, 1023, 1, 300, 1000, 140000, 80});
    return result;
}

TEST(ArcGrouping, NumbersParallelArcsInEveryLayout) {
    std::mt19937_64 random(11);
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(layout.arcs) + " arcs");
        const std::vector<Arc> arcs = make_arcs(layout, random);
        const Expected e = expected_grouping(arcs);
        // Any number of threads gives the same numbering.
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            std::vector<Arc> numbered = arcs;
            EXPECT_EQ(number_parallel_arcs(std::span<Arc>(numbered), spread_of(numbered), threads),
                      e.parallel_pairs);
            expect_indices(numbered, e);
        }
    }
}

TEST(ArcGrouping, GroupsTriplesWithTheirMap) {
    std::mt19937_64 random(12);
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(layout.arcs) + " arcs");
        const std::vector<Arc> arcs = make_arcs(layout, random);
        std::vector<Triple> triples(arcs.size());
        for (std::size_t p = 0; p < arcs.size(); ++p) triples[p] = Triple{arcs[p].tail, arcs[p].head, 0};
        const Expected e = expected_grouping(triples);
        const ArcGrouping g = group_arcs(std::span<Triple>(triples), spread_of(triples));
        EXPECT_EQ(g.num_parallel_arc_pairs, e.parallel_pairs);
        expect_indices(triples, e);
        expect_map(g.arc_indices, e);
    }
}

// The map is derived from tails and heads alone: whatever the index fields
// hold, they are neither read nor changed.
TEST(ArcGrouping, MapOfArcsLeavesThemUnchanged) {
    std::mt19937_64 random(13);
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(layout.arcs) + " arcs");
        std::vector<Arc> arcs = make_arcs(layout, random);
        std::vector<Triple> triples(arcs.size());
        for (std::size_t p = 0; p < arcs.size(); ++p) {
            arcs[p].index = static_cast<i64>(random());
            triples[p] = Triple{arcs[p].tail, arcs[p].head, arcs[p].index};
        }
        const std::vector<Arc> arcs_before = arcs;
        const std::vector<Triple> triples_before = triples;
        const Expected e = expected_grouping(arcs);
        expect_map(arc_index_map(std::span<const Arc>(arcs)), e);
        expect_map(arc_index_map(std::span<const Triple>(triples)), e);
        EXPECT_TRUE(std::equal(arcs.begin(), arcs.end(), arcs_before.begin(), [](const Arc& a, const Arc& b) {
            return a.tail == b.tail && a.head == b.head && a.index == b.index;
        }));
        EXPECT_EQ(triples, triples_before);
    }
}

// The example of a network record: 1->2, 1->3, 1->2, 2->3, 1->2.
TEST(ArcGrouping, SmallExample) {
    std::vector<Arc> arcs = {
        {1, 2, 0, 0, 0, 0}, {1, 3, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {2, 3, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}};
    EXPECT_EQ(number_parallel_arcs(std::span<Arc>(arcs), spread_of(arcs)), 1u);
    std::vector<i64> indices;
    for (const Arc& arc : arcs) indices.push_back(arc.index);
    EXPECT_EQ(indices, (std::vector<i64>{0, 0, 1, 0, 2}));
    const ArcIndexMap map = arc_index_map(std::span<const Arc>(arcs));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.pairs, (std::vector<Pair>{{1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(std::vector<u64>(map.row(0).begin(), map.row(0).end()), (std::vector<u64>{0, 2, 4}));
    EXPECT_EQ(std::vector<u64>(map.row(1).begin(), map.row(1).end()), (std::vector<u64>{1}));
    EXPECT_EQ(std::vector<u64>(map.row(2).begin(), map.row(2).end()), (std::vector<u64>{3}));
}

}  // namespace
}  // namespace quendix
