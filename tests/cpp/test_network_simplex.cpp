// The min-cost flow core on networks small enough to solve by hand, on
// random ones against successive shortest paths, the input it must refuse
// rather than answer wrongly, and its cancel check. (tests/test_min_cost_flow.py
// compares it with OR-Tools.)
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cancel_polls.h"
#include "companion/network_simplex_core.h"

namespace quendix::companion {
namespace {

// Small networks are written as rows of arcs plus one supply per node, turned into column storage,
// and passed to min_cost_flow as views into that storage. Fixed cases compare the verdict and the
// cost with values worked out by hand. Random cases compare both with a second solver that shares
// none of the core's code. The remaining tests pin the exact error messages, the reading of
// columns with a stride, and the exception on cancellation. An infeasible network is still an ok
// outcome whose feasible flag is false; an error is kept for input that is refused.
constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr i64 kMin = std::numeric_limits<i64>::min();

// The rows in the tests fill these fields by position, so a fifth value is the bound. An arc may
// carry at most the smaller of capacity and bound, and nothing when that is negative. The default
// bound leaves capacity as the only limit.
struct Arc {
    i64 tail, head, capacity, cost;
    i64 bound = kMax;
};

struct Case {
    const char* name;
    std::vector<Arc> arcs;
    std::vector<i64> supply;
    std::optional<i64> cost;  // nullopt: infeasible
};

// The network's columns, kept alive with it.
struct Columns {
    // Splits the rows into one vector per field, index i in each belonging to arc i. The views
    // point into these vectors, so the object must outlive every network taken from it.
    explicit Columns(const std::vector<Arc>& arcs, std::vector<i64> supply_values)
        : supply(std::move(supply_values)) {
        for (const Arc& arc : arcs) {
            tail.push_back(arc.tail);
            head.push_back(arc.head);
            capacity.push_back(arc.capacity);
            bound.push_back(arc.bound);
            cost.push_back(arc.cost);
        }
    }
    // The view is an address, a count and a stride in bytes; here the values are adjacent, so the
    // stride is 8. It owns nothing, and growing the vector afterwards may leave it dangling.
    static Int64Column of(const std::vector<i64>& values) {
        return {reinterpret_cast<const std::byte*>(values.data()), values.size(), sizeof(i64)};
    }
    // The order follows FlowNetwork, with bound before cost, whereas Arc has cost before bound.
    // All the columns have the same type, so the compiler would not notice a swap.
    FlowNetwork network() const {
        return {of(tail), of(head), of(capacity), of(bound), of(cost), of(supply)};
    }

    std::vector<i64> tail, head, capacity, bound, cost, supply;
};

Outcome<MinCostFlow> solve(const std::vector<Arc>& arcs, const std::vector<i64>& supply) {
    const Columns columns(arcs, supply);
    return min_cost_flow(columns.network(), CancelCheck{});
}

TEST(NetworkSimplex, SolvesSmallNetworksByHand) {
    // An arc row reads tail, head, capacity, cost, bound; positive supply sends and negative
    // receives. In "negative bound closes" the direct arc of cost 1 is shut, so 3 units go 0-2-1
    // at 1 + 1 each, which makes 6. In "bound below capacity" min(10, 2) lets only 2 of the 3
    // units through. The huge case costs 2 * 4e18 = 8e18, still below the 64-bit limit of about
    // 9.22e18.
    const std::vector<Case> cases = {
        {"one arc", {{0, 1, 5, 3}}, {4, -4}, 12},
        // 2 units by the cheap path 0-1-2 (2 each), the other 3 straight (5 each).
        {"cheap path full", {{0, 1, 2, 1}, {0, 2, 10, 5}, {1, 2, 10, 1}}, {5, 0, -5}, 4 + 15},
        {"parallel arcs filled cheapest first",
         {{0, 1, 1, 1}, {0, 1, 1, 2}, {0, 1, 5, 10}},
         {3, -3},
         1 + 2 + 10},
        // No supply, but the cycle 0-1-0 costs -1 a unit and carries 2.
        {"negative cycle", {{0, 1, 3, -2}, {1, 0, 2, 1}}, {0, 0}, -2},
        {"negative self-loop filled, others empty", {{0, 0, 7, -3}, {0, 0, 9, 4}, {0, 0, 0, -5}}, {0}, -21},
        {"negative cost on the way", {{0, 1, 4, -5}, {1, 2, 4, 1}}, {4, 0, -4}, -16},
        {"too little capacity", {{0, 1, 2, 1}}, {3, -3}, std::nullopt},
        {"bound below capacity", {{0, 1, 10, 1, 2}}, {3, -3}, std::nullopt},
        {"negative bound closes", {{0, 1, 10, 1, -1}, {0, 2, 5, 1}, {2, 1, 5, 1}}, {3, -3, 0}, 6},
        {"negative capacity closes", {{0, 1, -4, 1}}, {1, -1}, std::nullopt},
        {"unbalanced", {{0, 1, 10, 1}}, {3, -2}, std::nullopt},
        {"no way to the demand", {{1, 0, 10, 1}}, {3, -3}, std::nullopt},
        {"isolated nodes, no supplies", {{1, 2, 5, 1}}, {0, 0, 0, 0}, 0},
        {"no nodes", {}, {}, 0},
        {"huge capacity",
         {{0, 1, kMax, 2}},
         {4'000'000'000'000'000'000, -4'000'000'000'000'000'000},
         8'000'000'000'000'000'000},
        // The demand node is reached either through 1 (total 3) or 2 (total 4), both open.
        {"two routes, one cheaper",
         {{0, 1, 9, 1}, {1, 3, 9, 2}, {0, 2, 9, 2}, {2, 3, 9, 2}},
         {6, 0, 0, -6},
         18},
    };
    for (const Case& c : cases) {
        const Outcome<MinCostFlow> outcome = solve(c.arcs, c.supply);
        // Stops here on an error, since value() is read next.
        ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
        EXPECT_EQ(outcome.value().feasible, c.cost.has_value()) << c.name;
        if (c.cost) {
            EXPECT_EQ(outcome.value().cost, *c.cost) << c.name;
        }
    }
}

// Successive shortest paths with Bellman-Ford, after filling every arc of
// negative cost (so that no residual cycle is negative): slow, simple, and
// a different road to the same optimum.
std::optional<i64> shortest_paths_optimum(const std::vector<Arc>& arcs, const std::vector<i64>& supply) {
    // An edge of the residual network: room is what can still be pushed, and back is the index of
    // its reverse edge in out[to].
    struct Edge {
        int to;
        i64 room, cost;
        std::size_t back;
    };
    const int n = static_cast<int>(supply.size());
    const int source = n, sink = n + 1;
    std::vector<std::vector<Edge>> out(static_cast<std::size_t>(n + 2));
    // Each edge is stored with a reverse of room 0 and opposite cost, so that later paths can undo
    // flow. The two back indices rely on from and to being different lists, so self-loops must not
    // come here.
    auto add = [&](int from, int to, i64 room, i64 cost) {
        out[from].push_back({to, room, cost, out[to].size()});
        out[to].push_back({from, 0, -cost, out[from].size() - 1});
    };
    std::vector<i64> excess = supply;
    i64 total = 0, balance = 0;
    for (const i64 b : supply) balance += b;
    // With a balance of 0 the positive excesses equal the negative ones, so moving all of needed
    // also meets every demand.
    if (balance != 0) return std::nullopt;
    for (const Arc& arc : arcs) {
        const i64 capacity = std::max<i64>(0, std::min(arc.capacity, arc.bound));
        if (arc.cost >= 0) {
            // A self-loop of cost 0 or more can never lower the cost, so it is left out.
            if (arc.tail != arc.head)
                add(static_cast<int>(arc.tail), static_cast<int>(arc.head), capacity, arc.cost);
            continue;
        }
        // Fills the arc at once and keeps only the edge that takes flow back. For arcs 0-1
        // (capacity 3, cost -2) and 1-0 (capacity 2, cost 1) without supplies, the total starts at
        // -6 and node 1 has 3 units too many. Two return for 1 each and one is undone for 2,
        // giving -6 + 2 + 2 = -2.
        total += arc.cost * capacity;
        // A full self-loop leaves its node's balance as it was.
        if (arc.tail == arc.head) continue;
        excess[arc.tail] -= capacity;
        excess[arc.head] += capacity;
        add(static_cast<int>(arc.head), static_cast<int>(arc.tail), capacity, -arc.cost);
    }
    i64 needed = 0;
    for (int v = 0; v < n; ++v) {
        // The comma keeps both actions under the if, so needed grows only by positive excess.
        if (excess[v] > 0) add(source, v, excess[v], 0), needed += excess[v];
        if (excess[v] < 0) add(v, sink, -excess[v], 0);
    }
    // A quarter of the range leaves headroom when an edge cost is added to a distance. The sums
    // here are unchecked, which the small numbers of the random test allow.
    constexpr i64 kFar = std::numeric_limits<i64>::max() / 4;
    while (needed > 0) {
        std::vector<i64> distance(out.size(), kFar);
        std::vector<std::pair<int, std::size_t>> via(out.size(), {-1, 0});
        distance[source] = 0;
        // A shortest path visits a node at most once, so one round per node is enough to settle
        // the distances.
        for (std::size_t round = 0; round < out.size(); ++round) {
            for (int u = 0; u < n + 2; ++u) {
                if (distance[u] == kFar) continue;
                for (std::size_t e = 0; e < out[u].size(); ++e) {
                    const Edge& edge = out[u][e];
                    if (edge.room > 0 && distance[u] + edge.cost < distance[edge.to]) {
                        distance[edge.to] = distance[u] + edge.cost;
                        via[edge.to] = {u, e};
                    }
                }
            }
        }
        // Units are left over but no open path reaches the sink, so the supplies cannot all be
        // delivered.
        if (distance[sink] == kFar) return std::nullopt;
        i64 amount = needed;
        // Walks back from the sink to find the tightest edge. The walk ends at the source because
        // no residual cycle is negative.
        for (int v = sink; v != source; v = via[v].first)
            amount = std::min(amount, out[via[v].first][via[v].second].room);
        for (int v = sink; v != source; v = via[v].first) {
            Edge& edge = out[via[v].first][via[v].second];
            edge.room -= amount;
            out[v][edge.back].room += amount;
        }
        // The edges at source and sink cost 0, so the distance is the price of one unit over the
        // real arcs.
        total += amount * distance[sink];
        needed -= amount;
    }
    return total;
}

TEST(NetworkSimplex, AgreesWithShortestPathsOnRandomNetworks) {
    // Costs of both signs start from the root alone; costs of 0 or more from
    // shortest paths to the demands, and with few supplies and demands most
    // nodes hang on those paths (zero costs make ties among them).
    struct Draws {
        i64 lowest_cost, highest_cost;
        i64 supply_one_in;  // a node has a supply or demand one time in so many
    };
    for (const Draws& draws : {Draws{-20, 40, 1}, Draws{0, 40, 1}, Draws{0, 3, 4}}) {
        // The fixed seed starts again for each kind of draw, so a failing round can be repeated
        // with the same standard library. Distributions may give other numbers in another library.
        std::mt19937_64 random(20261217);
        auto draw = [&](i64 low, i64 high) { return std::uniform_int_distribution<i64>(low, high)(random); };
        int optima = 0;
        for (int round = 0; round < 3000; ++round) {
            const i64 nodes = draw(1, 12);
            std::vector<Arc> arcs(static_cast<std::size_t>(draw(0, 40)));
            // Braces evaluate their draws from left to right, which keeps the sequence fixed.
            // Capacities from -2 and bounds from -1 bring in closed arcs, and equal ends give
            // self-loops. About one arc in four gets a bound of its own.
            for (Arc& arc : arcs)
                arc = {draw(0, nodes - 1), draw(0, nodes - 1), draw(-2, 15),
                       draw(draws.lowest_cost, draws.highest_cost), draw(0, 3) == 0 ? draw(-1, 10) : kMax};
            std::vector<i64> supply(static_cast<std::size_t>(nodes));
            i64 sum = 0;
            // The assignment is made first and its value then added to sum. When supply_one_in is
            // 1, the || skips the extra draw and every node gets a value from -12 to 12, which may
            // be 0.
            for (i64& b : supply)
                sum += b = draws.supply_one_in == 1 || draw(1, draws.supply_one_in) == 1 ? draw(-12, 12) : 0;
            // Four rounds in five are balanced through the last node: supplies 5, -2, 4 add up to
            // 7, so the last becomes -3. The others keep their sum, which is usually not 0, to
            // test the infeasible verdict.
            if (draw(0, 4) != 0) supply.back() -= sum;
            const Outcome<MinCostFlow> outcome = solve(arcs, supply);
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            const std::optional<i64> expected = shortest_paths_optimum(arcs, supply);
            ASSERT_EQ(outcome.value().feasible, expected.has_value())
                << "costs from " << draws.lowest_cost << ", round " << round;
            if (expected) {
                ASSERT_EQ(outcome.value().cost, *expected)
                    << "costs from " << draws.lowest_cost << ", round " << round;
                ++optima;
            }
        }
        EXPECT_GT(optima, 500);  // many rounds compare optima, not only verdicts
    }
}

TEST(NetworkSimplex, RefusesWhatItCannotHoldExactly) {
    struct Refused {
        const char* name;
        std::vector<Arc> arcs;
        std::vector<i64> supply;
        const char* message;
    };
    // Messages count arcs from 1. Supplies and demands must each fit on their own: kMax + 1 is
    // refused even though the list is also unbalanced, and -kMax - 1 is refused though it equals
    // kMin. The optimum of 1e13 units at 1e9 each would be 1e22. The negative cycle gains 2 a unit
    // over kMax units, with no supply at all.
    const std::vector<Refused> cases = {
        {"end outside", {{0, 2, 1, 1}}, {0, 0}, "arc 1 has an end outside the 2 nodes"},
        {"negative end", {{-1, 0, 1, 1}}, {0, 0}, "arc 1 has an end outside the 2 nodes"},
        {"smallest supply", {}, {kMin, 0}, "the supplies or the demands add up beyond the 64-bit range"},
        {"supplies overflow",
         {},
         {kMax, 1, -1},
         "the supplies or the demands add up beyond the 64-bit range"},
        {"demands overflow",
         {},
         {-kMax, -1, 1},
         "the supplies or the demands add up beyond the 64-bit range"},
        {"cost too large",
         {{0, 1, 1, kMax / 8}},
         {1, -1},
         "the costs are too large for exact 64-bit potentials on 2 nodes"},
        {"most negative cost",
         {{0, 1, 1, kMin}},
         {0, 0},
         "the costs are too large for exact 64-bit potentials on 2 nodes"},
        {"optimum beyond 64 bits",
         {{0, 1, kMax, 1'000'000'000}},
         {10'000'000'000'000, -10'000'000'000'000},
         "the optimal cost lies beyond the 64-bit range"},
        {"negative cycle beyond 64 bits",
         {{0, 1, kMax, -3}, {1, 0, kMax, 1}},
         {0, 0},
         "the optimal cost lies beyond the 64-bit range"},
        {"self-loop beyond 64 bits",
         {{0, 0, kMax, -2}},
         {0},
         "the optimal cost lies beyond the 64-bit range"},
    };
    for (const Refused& c : cases) {
        const Outcome<MinCostFlow> outcome = solve(c.arcs, c.supply);
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), c.message) << c.name;
    }
}

TEST(NetworkSimplex, RefusesColumnsOfDifferentLengths) {
    Columns columns({{0, 1, 1, 1}, {1, 0, 1, 1}}, {0, 0});
    // Leaves one cost for two arcs. The views are taken afterwards, so they carry the shortened
    // length.
    columns.cost.pop_back();
    EXPECT_EQ(min_cost_flow(columns.network(), CancelCheck{}).error(), "the arc columns differ in length");
}

TEST(NetworkSimplex, ReadsStridedColumns) {
    // A row-major table of two commodities: the second commodity's column is read in place.
    const std::vector<i64> capacity = {1, 5, 1, 5};
    const std::vector<i64> cost = {9, 2, 9, 3};
    // The zero capacities and costs are placeholders, replaced below; ends, bounds and supplies
    // come from here.
    const Columns columns({{0, 1, 0, 0}, {1, 2, 0, 0}}, {4, 0, -4});
    FlowNetwork network = columns.network();
    // Starting at the second entry with a stride of 16 bytes reads 5 and 5, and the cost column
    // reads 2 and 3. A reader that ignored the stride would see capacities 5 and 1, too little for
    // the 4 units.
    network.capacity = {reinterpret_cast<const std::byte*>(capacity.data() + 1), 2, 2 * sizeof(i64)};
    network.cost = {reinterpret_cast<const std::byte*>(cost.data() + 1), 2, 2 * sizeof(i64)};
    const Outcome<MinCostFlow> outcome = min_cost_flow(network, CancelCheck{});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().cost, 4 * (2 + 3));
}

TEST(NetworkSimplex, StopsWhenItsCancelCheckSaysSo) {
    // A unit from every even node to the next: a pivot a unit, more than 64 pivots.
    std::vector<Arc> arcs;
    const i64 nodes = 200;
    for (i64 v = 0; v + 1 < nodes; ++v) arcs.push_back({v, v + 1, 100, 1 + v % 7});
    std::vector<i64> supply(nodes, 0);
    // An even number of nodes makes the 100 supplies and 100 demands cancel out, so the network is
    // feasible and the run has real work to do.
    for (i64 v = 0; v < nodes; ++v) supply[v] = v % 2 == 0 ? 1 : -1;
    const Columns columns(arcs, supply);
    testing::CancelPolls polls(2);
    EXPECT_THROW(min_cost_flow(columns.network(), polls.check()), Cancelled);
    // The check must have been asked exactly twice by the time the exception gets out.
    EXPECT_EQ(polls.count, 2);
    EXPECT_FALSE(polls.foreign);
}

}  // namespace
}  // namespace quendix::companion
