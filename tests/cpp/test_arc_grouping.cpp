#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "utils/arc_grouping.h"
#include "utils/chunked_pair_keys.h"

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

// Keys made chunk by chunk, as a reader places arcs: chunks of every size,
// filled in any order, number like number_parallel_arcs on any number of
// threads, whichever way each group of tails is counted (a table, or a
// sort for an overfull group) and however many writes wait for the end.
TEST(ArcGrouping, KeysMadeChunkByChunk) {
    struct Case {
        Layout layout;
        i64 claimed_nodes;
    };
    const std::vector<Case> cases = {
        {{"dense ids, many parallel arcs", false, 0, 40, 0, 40, 30, 20000}, 40},
        {{"ids spread over many groups", false, 1, 5000, 1, 5000, 3000, 70000}, 5000},
        {{"a claim far above the ids", false, 1, 300, 1, 300, 300, 30000}, i64{1} << 20},
        {{"one overfull group of tails", false, 0, 3, 0, 300, 300, 300000}, 300},
        {{"tails in order", true, 0, 900, 0, 900, 900, 40000}, 900},
        {{"one arc", false, 0, 0, 0, 0, 1, 1}, 0},
    };
    std::mt19937_64 random(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        const std::vector<Arc> arcs = make_arcs(c.layout, random);
        const Expected e = expected_grouping(arcs);
        for (unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ChunkedPairKeys keys;
            keys.plan(c.claimed_nodes, arcs.size());
            struct Placed {
                ChunkedPairKeys::Chunk chunk;
                ArcSpread spread;
                std::vector<u64> pairs;
            };
            std::vector<Placed> placed;
            for (std::size_t offset = 0; offset < arcs.size();) {
                const std::size_t count = std::min<std::size_t>(arcs.size() - offset, 1 + random() % 5000);
                Placed p{keys.add_chunk(offset, count), {}, {}};
                for (std::size_t i = offset; i < offset + count; ++i) {
                    p.spread.add(arcs[i].tail, arcs[i].head);
                    p.pairs.push_back(ChunkedPairKeys::pack(arcs[i].tail, arcs[i].head));
                }
                placed.push_back(std::move(p));
                offset += count;
            }
            std::shuffle(placed.begin(), placed.end(), random);
            for (const Placed& p : placed) keys.fill(p.chunk, p.spread, p.pairs);
            std::vector<Arc> numbered = arcs;
            EXPECT_EQ(keys.number(std::span<Arc>(numbered), threads), e.parallel_pairs);
            expect_indices(numbered, e);
        }
    }
}

// Arcs that do not fit the planned keys, or keys never planned, leave the
// numbering to number_parallel_arcs: no result, and the arcs untouched.
TEST(ArcGrouping, KeysThatDoNotFitAreOff) {
    const std::vector<Arc> arcs = {{1, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {3, 1, 0, 0, 0, 0}};
    struct Case {
        const char* name;
        bool planned;
        i64 claimed_nodes;
        u64 claimed_arcs;
        i64 replaced_tail;  // tail of the last arc, when nonzero
    };
    const std::vector<Case> cases = {
        {"not planned", false, 3, 3, 0},    {"an id above the claimed nodes", true, 3, 3, 4},
        {"a negative id", true, 3, 3, -1},  {"more arcs than claimed", true, 3, 2, 0},
        {"no arcs claimed", true, 3, 0, 0}, {"ids too wide to pack", true, i64{1} << 40, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Arc> numbered = arcs;
        if (c.replaced_tail != 0) numbered.back().tail = c.replaced_tail;
        ChunkedPairKeys keys;
        if (c.planned) keys.plan(c.claimed_nodes, c.claimed_arcs);
        for (std::size_t p = 0; p < numbered.size(); ++p) {
            const ChunkedPairKeys::Chunk chunk = keys.add_chunk(p, 1);
            ArcSpread spread;
            spread.add(numbered[p].tail, numbered[p].head);
            const u64 pair = ChunkedPairKeys::pack(numbered[p].tail, numbered[p].head);
            keys.fill(chunk, spread, std::span<const u64>(&pair, 1));
        }
        EXPECT_EQ(keys.number(std::span<Arc>(numbered), 2), std::nullopt);
        for (const Arc& arc : numbered) EXPECT_EQ(arc.index, 0);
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
