// The per-commodity max flow and its cut on networks small enough to check
// by hand, on random ones against augmenting shortest paths (whose residual
// network gives the source side by another road), and the input it refuses.
#include <gtest/gtest.h>

#include <limits>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cancel_polls.h"
#include "companion/max_flow_core.h"

namespace quendix::companion {
namespace {

constexpr i64 kMax = std::numeric_limits<i64>::max();

// An arc carries at most the smallest of capacity, bound and the network's limit. The default
// bound of kMax drops out of that minimum, so a row with three values has no bound of its own.
struct Arc {
    i64 tail, head, capacity;
    i64 bound = kMax;
};

// Turns rows of arcs into one vector per field, the form the solver takes. The object owns the
// values that its networks point to, so it must outlive them.
struct Columns {
    Columns(const std::vector<Arc>& arcs, std::vector<i64> supply_values) : supply(std::move(supply_values)) {
        for (const Arc& arc : arcs) {
            tail.push_back(arc.tail);
            head.push_back(arc.head);
            capacity.push_back(arc.capacity);
            bound.push_back(arc.bound);
        }
    }
    // Passes the vector's address, its count and a stride of one i64. Resizing the vector may move
    // its storage, so take the column after the last change.
    static Int64Column of(const std::vector<i64>& values) {
        return {reinterpret_cast<const std::byte*>(values.data()), values.size(), sizeof(i64)};
    }
    CutNetwork network(i64 limit) const {
        return {of(tail), of(head), of(capacity), of(bound), of(supply), limit};
    }

    std::vector<i64> tail, head, capacity, bound, supply;
};

// The units routed, and one byte per node: 1 if the node is on the source side of the cut, 0 if
// not.
struct Cut {
    i64 routed;
    std::vector<std::uint8_t> side;
};

Outcome<Cut> solve(const std::vector<Arc>& arcs, const std::vector<i64>& supply, i64 limit) {
    const Columns columns(arcs, supply);
    // 7 is neither 0 nor 1, so a byte that the solver leaves unwritten shows up as a mismatch.
    std::vector<std::uint8_t> side(supply.size(), 7);
    Outcome<i64> routed = max_flow_cut(columns.network(limit), side, CancelCheck{});
    if (!routed.ok()) return routed.error_value();
    return Cut{routed.value(), side};
}

TEST(MaxFlowCut, SmallNetworksByHand) {
    struct Case {
        const char* name;
        std::vector<Arc> arcs;
        std::vector<i64> supply;
        i64 limit, routed;
        std::vector<std::uint8_t> side;
    };
    // In "bound short" the arc carries min(10, 1, 3) = 1 of 3 units. Node 0 still has supply left
    // and is on the source side, while the full arc keeps node 1 off it.
    const std::vector<Case> cases = {
        {"all routed: the full supply arcs leave nothing reached", {{0, 1, 5}}, {4, -4}, 4, 4, {0, 0}},
        {"capacity short", {{0, 1, 2}}, {3, -3}, 3, 2, {1, 0}},
        {"bound short", {{0, 1, 10, 1}}, {3, -3}, 3, 1, {1, 0}},
        {"closed arcs and self-loops carry nothing",
         {{0, 1, -4}, {0, 0, 9}, {0, 2, 0}},
         {2, -2, 0},
         2,
         0,
         {1, 0, 0}},
        // Two supplies share the arc into the demand: 3 of their 5 units get through.
        {"shared bottleneck", {{0, 2, 9}, {1, 2, 9}, {2, 3, 3}}, {2, 3, 0, -5}, 5, 3, {1, 1, 1, 0}},
        // Flow sent 0 -> 1 -> 3 must be rerouted 0 -> 2 -> 1 -> 3 when 1 is the only way for 2's unit.
        {"reroute through the residual",
         {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {2, 3, 1}, {2, 1, 1}},
         {2, 0, 0, -2},
         2,
         2,
         {0, 0, 0, 0}},
        {"no supply", {{0, 1, 5}}, {0, 0}, 0, 0, {0, 0}},
        {"the limit caps an arc",
         {{0, 1, kMax}},
         {4'000'000'000'000'000'000, -4'000'000'000'000'000'000},
         3'000'000'000'000'000'000,
         3'000'000'000'000'000'000,
         {1, 0}},
    };
    for (const Case& c : cases) {
        const Outcome<Cut> cut = solve(c.arcs, c.supply, c.limit);
        // Stops the test on a refusal, because the next lines read the value. The message is built
        // only on failure, so error() is not called on a good result.
        ASSERT_TRUE(cut.ok()) << c.name << ": " << cut.error();
        EXPECT_EQ(cut.value().routed, c.routed) << c.name;
        EXPECT_EQ(cut.value().side, c.side) << c.name;
    }
}

// Edmonds-Karp on an adjacency matrix; the source side is what the last
// search reached.
Cut shortest_augmenting_paths(const std::vector<Arc>& arcs, const std::vector<i64>& supply, i64 limit) {
    // Source and sink take the two indices after the real nodes, so a node's number is also its
    // row and column in the matrix.
    const std::size_t n = supply.size() + 2, source = n - 2, sink = n - 1;
    // room[u][v] is what can still be sent from u to v. Arcs with the same ends share one cell and
    // their rooms add up. Arc ends are used as indices unchecked, so they must lie in the node
    // range.
    std::vector<std::vector<i64>> room(n, std::vector<i64>(n, 0));
    for (std::size_t v = 0; v < supply.size(); ++v) {
        if (supply[v] > 0) room[source][v] += supply[v];
        // Subtracting the negative supply makes the room positive: a supply of -3 opens 3 units to
        // the sink.
        if (supply[v] < 0) room[v][sink] -= supply[v];
    }
    for (const Arc& arc : arcs) {
        // The limit caps each arc, not the sum: two parallel arcs of capacity 9 under a limit of 5
        // give a room of 10. Arcs with no room and self-loops are left out, as they cannot move
        // flow between nodes.
        const i64 r = std::min({arc.capacity, arc.bound, limit});
        if (r > 0 && arc.tail != arc.head) room[arc.tail][arc.head] += r;
    }
    i64 routed = 0;
    while (true) {
        // The value n means not reached. The source is its own predecessor, so the search never
        // enters it again.
        std::vector<std::size_t> via(n, n);
        via[source] = source;
        std::queue<std::size_t> queue;
        queue.push(source);
        // The search does not stop at the sink. When the sink is out of reach, via therefore marks
        // the whole set reachable from the source, which is the side returned below. Breadth-first
        // order gives shortest paths, which bounds the number of rounds by the size of the network
        // and not by the amounts.
        while (!queue.empty()) {
            const std::size_t u = queue.front();
            queue.pop();
            for (std::size_t v = 0; v < n; ++v)
                if (room[u][v] > 0 && via[v] == n) via[v] = u, queue.push(v);
        }
        if (via[sink] == n) {
            std::vector<std::uint8_t> side(supply.size());
            for (std::size_t v = 0; v < supply.size(); ++v) side[v] = via[v] != n;
            return {routed, side};
        }
        // The smallest room on the path. It is at least 1, since the search crosses only cells
        // with room left.
        i64 amount = kMax;
        for (std::size_t v = sink; v != source; v = via[v]) amount = std::min(amount, room[via[v]][v]);
        // What leaves a cell is added to the opposite one, so a later path can send flow back and
        // undo an earlier choice.
        for (std::size_t v = sink; v != source; v = via[v])
            room[via[v]][v] -= amount, room[v][via[v]] += amount;
        routed += amount;
    }
}

TEST(MaxFlowCut, AgreesWithShortestAugmentingPathsOnRandomNetworks) {
    std::mt19937_64 random(20261218);
    auto draw = [&](i64 low, i64 high) { return std::uniform_int_distribution<i64>(low, high)(random); };
    int short_of_supply = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every other round in units too large for 32 bits, which the solve then holds in 64.
        const i64 unit = round % 2 == 0 ? 1 : i64{1} << 40;
        const i64 nodes = draw(1, 12);
        std::vector<Arc> arcs(static_cast<std::size_t>(draw(0, 30)));
        // Capacities of 0 or below give closed arcs, and about a quarter of the arcs also get a
        // bound. A braced list evaluates its draws from left to right, so the order of the random
        // sequence is fixed.
        for (Arc& arc : arcs)
            arc = {draw(0, nodes - 1), draw(0, nodes - 1), draw(-2, 9) * unit,
                   draw(0, 3) == 0 ? draw(-1, 6) * unit : kMax};
        std::vector<i64> supply(static_cast<std::size_t>(nodes));
        i64 total = 0;
        for (i64& b : supply) {
            b = draw(-8, 8) * unit;
            if (b > 0) total += b;
        }
        // With the limit at the total supply, no arc needs to carry more, so it does not bind.
        // About one round in four draws a tighter one. Supplies and demands need not balance.
        const i64 limit = draw(0, 3) == 0 ? draw(0, 5) * unit : total;
        const Outcome<Cut> cut = solve(arcs, supply, limit);
        ASSERT_TRUE(cut.ok()) << cut.error();
        const Cut expected = shortest_augmenting_paths(arcs, supply, limit);
        ASSERT_EQ(cut.value().routed, expected.routed) << "round " << round;
        // Two solvers may route the flow differently and still agree here: the nodes reachable
        // from the source in the residual network are the same for every maximum flow.
        ASSERT_EQ(cut.value().side, expected.side) << "round " << round;
        short_of_supply += expected.routed < total;
    }
    EXPECT_GT(short_of_supply, 500);  // many rounds have a cut that blocks some supply
}

// One layout, several commodities on it (their own capacities, bounds,
// supplies and limits), on two threads at once: each must match the
// reference, so no commodity's rooms may leak into the layout.
TEST(MaxFlowCut, OneLayoutServesEveryCommodity) {
    std::mt19937_64 random(20261219);
    auto draw = [&](i64 low, i64 high) { return std::uniform_int_distribution<i64>(low, high)(random); };
    for (int round = 0; round < 300; ++round) {
        const i64 nodes = draw(1, 40);
        std::vector<Arc> arcs(static_cast<std::size_t>(draw(0, 150)));
        // The capacity of 0 is only a filler, as the layout is built from the ends alone. Each
        // commodity sets its own capacities and bounds below.
        for (Arc& arc : arcs) arc = {draw(0, nodes - 1), draw(0, nodes - 1), 0};
        const Columns ends(arcs, std::vector<i64>(static_cast<std::size_t>(nodes)));
        const Outcome<std::shared_ptr<const CutTopology>> topology =
            cut_topology(Columns::of(ends.tail), Columns::of(ends.head), static_cast<std::size_t>(nodes));
        ASSERT_TRUE(topology.ok()) << topology.error();
        struct Commodity {
            std::vector<Arc> arcs;
            Columns columns;
            i64 limit;
            Cut expected, got;
        };
        std::vector<Commodity> commodities;
        for (int k = 0; k < 4; ++k) {
            // Copies the arcs so that the ends and their order stay those of the layout; a
            // capacity belongs to the arc at the same position.
            std::vector<Arc> own = arcs;
            for (Arc& arc : own) arc.capacity = draw(-2, 9), arc.bound = draw(0, 3) == 0 ? draw(-1, 6) : kMax;
            std::vector<i64> supply(static_cast<std::size_t>(nodes));
            i64 total = 0;
            for (i64& b : supply) {
                b = draw(0, 2) == 0 ? draw(-8, 8) : 0;
                if (b > 0) total += b;
            }
            const i64 limit = draw(0, 3) == 0 ? draw(0, 5) : total;
            Cut expected = shortest_augmenting_paths(own, supply, limit);
            commodities.push_back({own, Columns(own, supply), limit, std::move(expected), {}});
        }
        // Writes only to the commodity it is given and reads the shared layout through a pointer
        // to const, so two threads may run it on different commodities.
        auto solve_on_layout = [&](Commodity& c) {
            const CutNetwork n = c.columns.network(c.limit);
            c.got.side.assign(static_cast<std::size_t>(nodes), 7);
            const Outcome<i64> routed = max_flow_cut(
                *topology.value(), {n.capacity, n.bound, n.supply, n.limit}, c.got.side, CancelCheck{});
            // -1 marks a refusal and cannot equal an expected flow, which is never negative. The
            // check waits until after the join, because an ASSERT in here would leave only the
            // lambda.
            c.got.routed = routed.ok() ? routed.value() : -1;
        };
        // This thread solves commodities 0 and 2 while the calling thread solves 1 and 3, so no
        // result has two writers.
        std::thread other([&] {
            for (std::size_t k = 0; k < commodities.size(); k += 2) solve_on_layout(commodities[k]);
        });
        for (std::size_t k = 1; k < commodities.size(); k += 2) solve_on_layout(commodities[k]);
        // The results may be read only after the join, and a thread still joinable at its
        // destructor would end the program.
        other.join();
        for (const Commodity& c : commodities) {
            ASSERT_EQ(c.got.routed, c.expected.routed) << "round " << round;
            ASSERT_EQ(c.got.side, c.expected.side) << "round " << round;
        }
    }
}

TEST(MaxFlowCut, RefusesWhatItCannotHold) {
    struct Refused {
        const char* name;
        std::vector<Arc> arcs;
        std::vector<i64> supply;
        i64 limit;
        const char* message;
    };
    // Messages count arcs from 1 while nodes count from 0: with 2 nodes, head 2 is already
    // outside, and the first arc is reported as arc 1. In the overflow row, kMax + 1 no longer
    // fits in 64 bits.
    const std::vector<Refused> cases = {
        {"end outside", {{0, 2, 1}}, {0, 0}, 1, "arc 1 has an end outside the 2 nodes"},
        {"negative end", {{-1, 0, 1}}, {0, 0}, 1, "arc 1 has an end outside the 2 nodes"},
        {"supplies overflow",
         {},
         {kMax, 1, -1},
         1,
         "the supplies or the demands add up beyond the 64-bit range"},
        {"negative limit", {}, {0}, -1, "the limit on an arc's flow is negative"},
    };
    for (const Refused& c : cases) {
        const Outcome<Cut> cut = solve(c.arcs, c.supply, c.limit);
        ASSERT_FALSE(cut.ok()) << c.name;
        EXPECT_EQ(cut.error(), c.message) << c.name;
    }
    Columns columns({{0, 1, 1}}, {1, -1});
    // Now there are two heads against one tail, capacity and bound. The network is taken after
    // this push, so it sees the longer column.
    columns.head.push_back(0);
    std::vector<std::uint8_t> side(2);
    EXPECT_EQ(max_flow_cut(columns.network(1), side, CancelCheck{}).error(),
              "the arc columns differ in length");

    // A commodity's columns must fit the layout they are laid on.
    const Columns two_arcs({{0, 1, 1}, {1, 0, 1}}, {1, -1});
    const auto topology = cut_topology(Columns::of(two_arcs.tail), Columns::of(two_arcs.head), 2).value();
    const Columns one_arc({{0, 1, 1}}, {1, -1});
    const Columns three_nodes({{0, 1, 1}, {1, 0, 1}}, {1, -1, 0});
    struct Misfit {
        CutNetwork network;
        std::size_t side;
        const char* message;
    };
    // Each row breaks one length against a layout of 2 arcs and 2 nodes: 1 capacity, then 3
    // supplies, then 3 side bytes.
    const std::vector<Misfit> misfits = {
        {one_arc.network(1), 2, "the arc columns differ in length"},
        {three_nodes.network(1), 2, "the supply column holds a value for every node"},
        {two_arcs.network(1), 3, "the source side holds a byte for every node"},
    };
    for (const Misfit& m : misfits) {
        std::vector<std::uint8_t> bytes(m.side);
        const CutNetwork& n = m.network;
        EXPECT_EQ(
            max_flow_cut(*topology, {n.capacity, n.bound, n.supply, n.limit}, bytes, CancelCheck{}).error(),
            m.message);
    }
}

TEST(MaxFlowCut, StopsWhenItsCancelCheckSaysSo) {
    // A unit from every even node of a long chain to the next odd one: many augmenting steps.
    const i64 nodes = 1 << 18;
    std::vector<Arc> arcs;
    for (i64 v = 0; v + 1 < nodes; ++v) arcs.push_back({v, v + 1, 1});
    std::vector<i64> supply(nodes);
    // Each even node supplies one unit and its odd neighbour takes it, so a solve left to finish
    // would route 131,072 separate units.
    for (i64 v = 0; v < nodes; ++v) supply[v] = v % 2 == 0 ? 1 : -1;
    const Columns columns(arcs, supply);
    std::vector<std::uint8_t> side(nodes);
    testing::CancelPolls polls(1);
    EXPECT_THROW(max_flow_cut(columns.network(1), side, polls.check()), Cancelled);
    // One poll in all: the solve ends at the poll that says stop and does not ask again.
    EXPECT_EQ(polls.count, 1);
    EXPECT_FALSE(polls.foreign);
}

}  // namespace
}  // namespace quendix::companion
