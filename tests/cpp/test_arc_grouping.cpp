#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "utils/arc_grouping.h"

namespace quendix {
namespace {

// Checks a grouping against the definition: an arc's index counts the
// earlier arcs with its (tail, head); the map lists every pair once,
// ascending, with its positions ascending.
template <class A>
void expect_grouping_matches_definition(const std::vector<A>& arcs, const ArcGrouping& g) {
    std::map<std::pair<i64, i64>, std::vector<u64>> positions;
    for (std::size_t p = 0; p < arcs.size(); ++p) {
        std::vector<u64>& list = positions[{arcs[p].tail, arcs[p].head}];
        ASSERT_EQ(arcs[p].index, static_cast<i64>(list.size())) << "position " << p;
        list.push_back(p);
    }
    ASSERT_EQ(g.arc_indices.size(), positions.size());
    ASSERT_EQ(g.arc_indices.offsets.size(), positions.size() + 1);
    u64 parallel = 0;
    std::size_t i = 0;
    for (const auto& [pair, list] : positions) {
        EXPECT_EQ(g.arc_indices.pairs[i], (Pair{pair.first, pair.second}));
        const std::span<const u64> row = g.arc_indices.row(i);
        EXPECT_EQ(std::vector<u64>(row.begin(), row.end()), list);
        parallel += list.size() >= 2;
        ++i;
    }
    EXPECT_EQ(g.num_parallel_arc_pairs, parallel);
}

struct Spread {
    const char* name;
    bool sorted_tails;
    i64 low, high;  // tails and heads drawn from [low, high]
};

TEST(ArcGrouping, EveryLayoutOfTails) {
    constexpr i64 kMin = std::numeric_limits<i64>::min();
    constexpr i64 kMax = std::numeric_limits<i64>::max();
    const std::vector<Spread> spreads = {
        {"tails listed in order", true, 1, 40},
        {"dense tails in any order", false, 1, 40},
        {"dense negative tails", false, -25, 5},
        {"tails spread over the whole range", false, kMin, kMax},
        {"ordered tails spread over the whole range", true, kMin, kMax},
    };
    std::mt19937_64 random(11);
    for (const Spread& s : spreads) {
        SCOPED_TRACE(s.name);
        for (std::size_t n : {0u, 1u, 2u, 50u, 3000u}) {
            const u64 width = static_cast<u64>(s.high) - static_cast<u64>(s.low);
            // A few distinct values from the range, so that pairs repeat.
            std::vector<i64> values(12);
            for (i64& v : values) {
                const u64 offset = width == ~u64{0} ? random() : random() % (width + 1);
                v = static_cast<i64>(static_cast<u64>(s.low) + offset);
            }
            values.push_back(s.low);
            values.push_back(s.high);
            std::vector<Arc> arcs(n);
            std::vector<Triple> triples(n);
            for (std::size_t p = 0; p < n; ++p) {
                arcs[p] = Arc{values[random() % values.size()], values[random() % values.size()], 0, 0, 0, 0};
            }
            if (s.sorted_tails) {
                std::stable_sort(arcs.begin(), arcs.end(),
                                 [](const Arc& a, const Arc& b) { return a.tail < b.tail; });
            }
            for (std::size_t p = 0; p < n; ++p) triples[p] = Triple{arcs[p].tail, arcs[p].head, 0};
            const ArcGrouping from_arcs = group_arcs(std::span<Arc>(arcs));
            expect_grouping_matches_definition(arcs, from_arcs);
            const ArcGrouping from_triples = group_arcs(std::span<Triple>(triples));
            expect_grouping_matches_definition(triples, from_triples);
        }
    }
}

}  // namespace
}  // namespace quendix
