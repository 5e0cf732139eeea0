// The multi-commodity data generator: partition, per-commodity costs and
// capacities, and capacity zeroing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/int_arith.h"
#include "base/internal_error.h"
#include "base/memory_budget.h"
#include "internal_errors.h"
#include "logic/generator/band_values.h"
#include "logic/generator/generator.h"
#include "logic/generator/range_draw.h"
#include "logic/generator/splits.h"
#include "utils/arc_grouping.h"
#include "vectors.h"

namespace quendix {
namespace {

using testing::double_from_bits;
using testing::internal_error_of;
using testing::load_vectors;

constexpr i64 kMin = std::numeric_limits<i64>::min();
constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
using Row = std::vector<i64>;

// One arc as a test writes it down. The lower bound is absent because network_of sets it to 0, and
// the index among equal pairs is worked out there too.
struct ArcInput {
    i64 tail, head, up, cost;
};

// Arcs numbered per (tail, head) in list order, as the .min reader does.
NetworkRecord network_of(const std::vector<ArcInput>& arcs, SupplyMap supplies = {}) {
    NetworkRecord network;
    std::map<std::pair<i64, i64>, i64> seen;
    for (const ArcInput& a : arcs) {
        // The map starts a new pair at 0 and the postfix increment returns the count before this
        // arc, so the arcs (1,2), (2,3), (1,2) get the indices 0, 0 and 1.
        const i64 index = seen[{a.tail, a.head}]++;
        network.edges.push_back(Arc{a.tail, a.head, 0, a.up, a.cost, index});
    }
    // Taken from the same list as the edges, so the stated count and the edge list cannot
    // disagree.
    network.num_arcs = static_cast<i64>(arcs.size());
    network.supplies = std::move(supplies);
    return network;
}

// `count` arcs with up = 100 + p, so that reopened entries name their arc.
NetworkRecord numbered_arcs(std::size_t count) {
    std::vector<ArcInput> arcs;
    // The arcs are parallel copies of the pair (1, 2) at cost 3 and differ in up and index alone.
    // A capacity of 104 in a result therefore points to arc 4.
    for (std::size_t p = 0; p < count; ++p) arcs.push_back({1, 2, 100 + static_cast<i64>(p), 3});
    return network_of(arcs);
}

// The method is given as a plain number and cast, so that a test can also pass one that stands for
// no split, such as 3, -1 or kMin.
GeneratorSettings settings_with(u64 k, i64 method = 1) {
    GeneratorSettings settings;
    settings.num_commodities = k;
    settings.method = static_cast<SplitMethod>(method);
    return settings;
}

// Each arc's K values of a group, read through the record's table.
std::vector<Row> table_rows(const ValueTable& table) {
    std::vector<Row> rows;
    // The bounds come from the table itself, so a table with K = 0 still yields one empty row per
    // arc, and a table with no arcs yields no rows. Reading through at() hides whether a group is
    // stored once per arc or once per commodity.
    for (std::size_t p = 0; p < table.rows; ++p) {
        Row row;
        for (std::size_t k = 0; k < table.cols; ++k) row.push_back(table.at(p, k));
        rows.push_back(row);
    }
    return rows;
}

// Goes through the record's table and not its capacities list, because that list is empty when
// capacities do not vary by commodity; the table then reads the input capacities.
std::vector<Row> capacity_rows(const MultiCommodityRecord& record) {
    return table_rows(record.capacity_table());
}
std::vector<Row> cost_rows(const MultiCommodityRecord& record) { return table_rows(record.cost_table()); }

// Keyed by node, so two partitions compare equal when the same nodes have the same rows, whatever
// order their keys are stored in.
std::map<i64, Row> rows_of(const Partition& partition) {
    std::map<i64, Row> rows;
    for (std::size_t i = 0; i < partition.size(); ++i) {
        const auto row = partition.row(i);
        rows[partition.keys[i]] = Row(row.begin(), row.end());
    }
    return rows;
}

// The reference range draws of one band and seed, as doubles.
std::vector<double> reference_draws(const std::string& label, u64 seed) {
    // Being static, the file is loaded on the first call and kept for the later ones.
    static const nlohmann::json vectors = load_vectors("floatrange.json");
    for (const auto& c : vectors["cases"]) {
        if (c["label"] == label && c["seed"].get<u64>() == seed) {
            std::vector<double> draws;
            for (const auto& bits : c["bits"]) draws.push_back(double_from_bits(bits));
            return draws;
        }
    }
    // An unknown label or seed stops the test here, instead of returning an empty list that the
    // callers would then index past its end.
    throw std::runtime_error("no floatrange case " + label);
}

// A record's list as a plain vector, to compare with literals.
template <class List>
std::vector<typename List::value_type> plain(const List& list) {
    return {list.begin(), list.end()};
}

i64 ceil_of(double x) { return static_cast<i64>(std::ceil(x)); }

// ---------------------------------------------------------------------------
// Conversions of doubles to integers.

TEST(SaturatingCast, CeilingThenClamp) {
    // 2^63 is one more than kMax and is the nearest double to it, since kMax itself has no exact
    // double. Below 2^63 neighbouring doubles lie 1024 apart, so the largest one that fits is 2^63
    // - 1024, which is kMax - 1023.
    const double two63 = 9223372036854775808.0;
    // Besides the clamps, the rows cover values where the ceiling matters: -0.3 goes up to 0,
    // 1e-300 up to 1, and 4503599627370495.5, which is 2^52 - 0.5, up to 2^52. NaN becomes 0 and
    // not one of the two limits.
    const std::vector<std::pair<double, i64>> cases = {
        {0.0, 0},
        {-0.0, 0},
        {0.3, 1},
        {-0.3, 0},
        {1.0, 1},
        {1.5, 2},
        {-1.5, -1},
        {-2.0, -2},
        {1e-300, 1},
        {4503599627370495.5, 4503599627370496},
        {two63 - 1024.0, kMax - 1023},
        {two63, kMax},
        {1e300, kMax},
        {kInf, kMax},
        {-two63, kMin},
        {-1e300, kMin},
        {-kInf, kMin},
        {-two63 + 1024.0, kMin + 1024},
        {std::nan(""), 0},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(ceil_saturate_to_i64(x), expected) << x;
        // The same value must come out when the ceiling is taken beforehand, which pins the order:
        // round up first, clamp second.
        EXPECT_EQ(saturate_to_i64(std::ceil(x)), expected) << x;
    }
}

// Unlike the ceiling cast above, this one truncates, so 2.9 becomes 2. Negative values and NaN
// become 0, 1e19 still fits although it is beyond kMax, and 2^64 is the first double that has to
// be clamped.
TEST(SaturatingCast, Unsigned) {
    const std::vector<std::pair<double, u64>> cases = {
        {std::nan(""), 0},
        {-1.0, 0},
        {-kInf, 0},
        {0.0, 0},
        {2.9, 2},
        {1e19, 10000000000000000000ull},
        {18446744073709551616.0, std::numeric_limits<u64>::max()},
        {kInf, std::numeric_limits<u64>::max()},
    };
    for (const auto& [x, expected] : cases) EXPECT_EQ(saturate_to_u64(x), expected) << x;
}

// ---------------------------------------------------------------------------
// Range draws.

TEST(RangeDraw, MatchesReferenceBitForBit) {
    const nlohmann::json vectors = load_vectors("floatrange.json");
    for (const auto& c : vectors["cases"]) {
        SCOPED_TRACE(c["label"].get<std::string>() + " seed " + std::to_string(c["seed"].get<u64>()));
        SeededGenerator rng(c["seed"].get<u64>());
        // The ends are read as bit patterns, so no decimal rounding can shift the band before the
        // first draw.
        const double lo = double_from_bits(c["lo"]["bits"]);
        const double hi = double_from_bits(c["hi"]["bits"]);
        for (const auto& bits : c["bits"]) {
            // Compared as bits: EXPECT_EQ on doubles would let 0.0 and -0.0 pass as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(range_draw(rng, lo, hi)),
                      std::bit_cast<std::uint64_t>(double_from_bits(bits)));
        }
        // Reading one more raw value shows where the stream stands after the draws. A draw that
        // took two values, or none, would leave the generator at another place even if the numbers
        // above agreed.
        EXPECT_EQ(rng.next_u64(), c["next_u64_after"].get<u64>()) << "one 64-bit value per draw";
    }
}

TEST(RangeDraw, InfiniteWidthIsNonFinite) {
    SeededGenerator rng(1);
    const std::string non_finite = "called `Result::unwrap()` on an `Err` value: NonFinite";
    EXPECT_EQ(internal_error_of([&] { range_draw(rng, 1.0, kInf); }), non_finite);
    // Both ends are finite here, but their distance, 3.4e308, is beyond the largest double of
    // about 1.8e308, so it is the width that counts and not the ends.
    EXPECT_EQ(internal_error_of([&] { range_draw(rng, -1.7e308, 1.7e308); }), non_finite);
}

// ---------------------------------------------------------------------------
// Arc expansion, costs and capacities.

// The vector road stops at values of 2^51 and beyond, and at what is not a
// number, and hands them to the scalar road: both roads, over bands around
// that edge, negative ones and floors above the drawn values, for one band
// and for two interleaved, and counts that leave a tail.
TEST(BandValues, VectorRoadEqualsOneAtATime) {
    // The first band is an ordinary one. The band [-12.5, -2.5) lies wholly under the floor 0 but
    // only partly under -3, so the floor is tested both as the sole result and as a limit among
    // other results. The band from 2^51 - 4 to 2^51 + 4 crosses the edge in the middle, and the
    // last ones lie near or beyond the range of i64.
    const ArcBand bands[] = {
        {.draws = true, .lo = 0.8 * 537, .width = 0.2 * 537, .floor = 1},
        {.draws = true, .lo = -12.5, .width = 10.0, .floor = 0},
        {.draws = true, .lo = -12.5, .width = 10.0, .floor = -3},
        {.draws = true, .lo = 0.0, .width = 0.75, .floor = 1},
        {.draws = true, .lo = 0x1p51 - 4.0, .width = 8.0, .floor = 1},
        {.draws = true, .lo = -0x1p51 - 1.0, .width = 3.0, .floor = kMin},
        {.draws = true, .lo = 0x1p62, .width = 0x1p62, .floor = 1},
        {.draws = true, .lo = 1e300, .width = 1e300, .floor = 1},
        {.draws = true, .lo = kInf, .width = 1.0, .floor = 1},
    };
    std::mt19937_64 bits(3);
    // Room for the largest case: 19 commodities with two interleaved units each. A larger count in
    // the loops below needs a longer list.
    std::vector<double> units(2 * 19);
    // The top 53 bits times 2^-53 give multiples of 2^-53 in [0, 1), each exact as a double.
    for (double& u : units) u = static_cast<double>(bits() >> 11) * 0x1p-53;
    // The two extremes are put in by hand because random bits would hardly ever hit them: 0 gives
    // the lower end of a band, and 1 - 2^-53 is the largest double below 1.
    units[0] = 0.0;
    units[1] = 1.0 - 0x1p-53;
    for (const ArcBand& first : bands) {
        for (const ArcBand& second : bands) {
            // With one band, units are read one after another; with two, they alternate between
            // the bands.
            for (const std::size_t num_bands : {1u, 2u}) {
                // Includes no work at all, counts below and at four, and 19, which is no multiple
                // of two or four and so leaves a remainder.
                for (const std::size_t count : {0u, 1u, 3u, 4u, 19u}) {
                    const ArcBand pair[2] = {first, second};
                    // Rows start out as zeros. With one band the second row has to stay untouched,
                    // so the comparison of the second rows also notices a road that writes there
                    // when it should not.
                    Row vector_rows[2] = {Row(count), Row(count)}, scalar_rows[2] = {Row(count), Row(count)};
                    i64* const vector_outs[2] = {vector_rows[0].data(), vector_rows[1].data()};
                    i64* const scalar_outs[2] = {scalar_rows[0].data(), scalar_rows[1].data()};
                    band_values(units.data(), count, pair, num_bands, vector_outs, true);
                    band_values(units.data(), count, pair, num_bands, scalar_outs, false);
                    EXPECT_EQ(vector_rows[0], scalar_rows[0]) << first.lo << " " << num_bands << " " << count;
                    EXPECT_EQ(vector_rows[1], scalar_rows[1])
                        << second.lo << " " << num_bands << " " << count;
                    for (std::size_t k = 0; k < count; ++k)
                        ASSERT_EQ(scalar_rows[0][k], first.value(units[k * num_bands]));
                }
            }
        }
    }
}

// With the random flags off, values are copied as they are: the capacity 0 and the cost -10 are
// kept, and the minimum of 1 seen with randomized bands does not apply.
TEST(Generator, DefaultsCopyEveryArc) {
    const NetworkRecord network =
        network_of({{1, 2, 10, 4}, {2, 3, 0, -10}, {1, 2, 7, 0}}, {{1, 5}, {2, 0}, {3, -5}});
    GeneratorSettings settings = settings_with(4);
    settings.seed = 77;
    settings.cap_zero_param = 0.5;  // stored as given, though zeroing is off
    const MultiCommodityRecord record = generate_multi_commodity_data(network, settings);

    EXPECT_EQ(plain(record.arcs), (std::vector<Pair>{{1, 2}, {2, 3}, {1, 2}}));
    // This overload takes the record. The second (1, 2) arc must come back with index 1, so the
    // numbering can be recovered from the order of the pairs.
    EXPECT_EQ(numbered_arcs(record), (std::vector<Triple>{{1, 2, 0}, {2, 3, 0}, {1, 2, 1}}));
    EXPECT_EQ(plain(record.input_capacities), (Row{10, 0, 7}));
    EXPECT_EQ(cost_rows(record), (std::vector<Row>{{4, 4, 4, 4}, {-10, -10, -10, -10}, {0, 0, 0, 0}}));
    EXPECT_EQ(capacity_rows(record), (std::vector<Row>{{10, 10, 10, 10}, {0, 0, 0, 0}, {7, 7, 7, 7}}));
    // Method 1, the default of settings_with, is the uniform split, so the partition is checked
    // against a direct call.
    EXPECT_EQ(rows_of(record.supply_partition), rows_of(split_uniform(network.supplies, 4)));
    EXPECT_EQ(record.method, 1);
    EXPECT_EQ(record.num_commodities, 4u);
    EXPECT_EQ(record.seed, 77u);
    EXPECT_EQ(record.cap_zero_param, 0.5);
    EXPECT_FALSE(record.cap_zero);
    EXPECT_FALSE(record.randomized_capacities);
    EXPECT_FALSE(record.randomized_weights);
}

// The generator must hand the supplies to the chosen split unchanged. Method 0 is the spread split
// and uses the seed, method 1 the uniform split without a seed, and method 2 the beta-binomial
// split, which also takes the concentration.
TEST(Generator, PartitionIsTheDirectSplit) {
    const NetworkRecord network = network_of({{1, 2, 5, 1}}, {{1, 40}, {2, -13}, {3, 0}, {4, -27}});
    for (const i64 method : {0, 1, 2}) {
        GeneratorSettings settings = settings_with(5, method);
        settings.seed = 1234;
        settings.concentration_param = 0.4;
        // Both random groups are switched on so that the partition is compared while arc draws
        // take place too; it must not depend on them.
        settings.randomize_caps = settings.randomize_costs = true;
        const Partition direct = method == 0   ? split_spread(network.supplies, 5, 1234)
                                 : method == 1 ? split_uniform(network.supplies, 5)
                                               : split_beta_binomial(network.supplies, 5, 0.4, 1234);
        EXPECT_EQ(rows_of(generate_multi_commodity_data(network, settings).supply_partition), rows_of(direct))
            << "method " << method;
    }
}

TEST(Generator, UnknownMethod) {
    for (const i64 method : {i64{3}, i64{-1}, kMin}) {
        // K = 0 and an empty network leave nothing to generate, yet the method still has to be
        // refused. The message carries the raw number, down to kMin.
        GeneratorSettings settings = settings_with(0, method);
        EXPECT_EQ(internal_error_of([&] { generate_multi_commodity_data(network_of({}), settings); }),
                  "Unknown partitioning method: " + std::to_string(method));
    }
}

// The uniform split takes no seed and neither random flag is set, so nothing here depends on
// chance. Seeds 1 and 2 must give equal partitions, costs and capacities, while the record still
// states which seed it was given.
TEST(Generator, SeedReachesUniformRecordsOnlyAsAField) {
    const NetworkRecord network = network_of({{1, 2, 10, 4}, {2, 1, 3, 2}}, {{1, 6}, {2, -6}});
    GeneratorSettings a = settings_with(3);
    GeneratorSettings b = a;
    a.seed = 1;
    b.seed = 2;
    const MultiCommodityRecord ra = generate_multi_commodity_data(network, a);
    const MultiCommodityRecord rb = generate_multi_commodity_data(network, b);
    EXPECT_EQ(rows_of(ra.supply_partition), rows_of(rb.supply_partition));
    EXPECT_EQ(ra.costs, rb.costs);
    EXPECT_EQ(ra.capacities, rb.capacities);
    EXPECT_NE(ra.seed, rb.seed);
}

// One arc with its flags and multipliers. The a multiplier gives the lower end of a band and b the
// upper end; the last two fields are the values expected in the record.
struct BandCase {
    const char* name;
    ArcInput arc;
    bool randomize_caps, randomize_costs;
    double cap_a, cap_b, cost_a, cost_b;
    i64 capacity, cost;  // the same for every commodity
};

// A band whose lower product is not below its upper one has no room for a draw, so the lower
// product is rounded up and then raised to at least 1. Cost -10 has the products -8 and -12, and
// -8 becomes 1. Up 10 with multipliers 1.2 and 0.8 gives 12.
TEST(Generator, BandsWithoutADrawRoundTheLowerProduct) {
    // Zero is treated differently in the two groups: a cost of 0 stays 0, even with a NaN
    // multiplier, while a randomized capacity of 0 becomes 1. For a non-zero cost, NaN ends as 1
    // and an infinite product as kMax.
    const std::vector<BandCase> cases = {
        {"equal cap multipliers", {1, 2, 7, 3}, true, false, 1.0, 1.0, 0.8, 1.2, 7, 3},
        {"equal cap multipliers, up 0", {1, 2, 0, 3}, true, false, 1.0, 1.0, 0.8, 1.2, 1, 3},
        {"equal cap multipliers, up < 0", {1, 2, -3, 3}, true, false, 1.0, 1.0, 0.8, 1.2, 1, 3},
        {"up 0", {1, 2, 0, 3}, true, false, 0.8, 1.0, 0.8, 1.2, 1, 3},
        {"cost 0", {1, 2, 5, 0}, false, true, 0.8, 1.0, 0.8, 1.2, 5, 0},
        {"cost -10", {1, 2, 5, -10}, false, true, 0.8, 1.0, 0.8, 1.2, 5, 1},
        {"lower cap multiplier above upper", {1, 2, 10, 3}, true, false, 1.2, 0.8, 0.8, 1.2, 12, 3},
        {"negative up", {1, 2, -10, 3}, true, false, 0.8, 1.0, 0.8, 1.2, 1, 3},
        {"equal cost multipliers round up", {1, 2, 5, 3}, false, true, 0.8, 1.0, 0.5, 0.5, 5, 2},
        {"tiny positive cost", {1, 2, 5, 1}, false, true, 0.8, 1.0, 1e-300, 1e-300, 5, 1},
        {"non-zero cost rounding to 0", {1, 2, 5, -1}, false, true, 0.8, 1.0, 0.3, 0.3, 5, 1},
        {"infinite lower cost multiplier", {1, 2, 5, 5}, false, true, 0.8, 1.0, kInf, 1.0, 5, kMax},
        {"NaN cost multiplier", {1, 2, 5, 5}, false, true, 0.8, 1.0, std::nan(""), 1.2, 5, 1},
        {"NaN cost multiplier, cost 0", {1, 2, 5, 0}, false, true, 0.8, 1.0, std::nan(""), 1.2, 5, 0},
        {"capacity saturates high", {1, 2, kMax, 3}, true, false, 2.0, 2.0, 0.8, 1.2, kMax, 3},
        {"cost saturates low, then at least 1", {1, 2, 5, kMin}, false, true, 0.8, 1.0, 2.0, 2.0, 5, 1},
        {"infinite cap multipliers", {1, 2, 5, 3}, true, false, kInf, kInf, 0.8, 1.2, kMax, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratorSettings settings = settings_with(3);
        settings.randomize_caps = c.randomize_caps;
        settings.randomize_costs = c.randomize_costs;
        settings.cap_a = c.cap_a;
        settings.cap_b = c.cap_b;
        settings.cost_a = c.cost_a;
        settings.cost_b = c.cost_b;
        // Three commodities, so that a value drawn per commodity by mistake would very likely show
        // as a row of unequal entries.
        const MultiCommodityRecord record = generate_multi_commodity_data(network_of({c.arc}), settings);
        EXPECT_EQ(capacity_rows(record), (std::vector<Row>{Row(3, c.capacity)}));
        EXPECT_EQ(cost_rows(record), (std::vector<Row>{Row(3, c.cost)}));
    }
}

TEST(Generator, DrawsFollowTheReferenceStreamInOrder) {
    // Default bands: cost 1 gives [0.8, 1.2), up 10 gives [8, 10). Arc 0 draws
    // nothing, arc 1 draws cost then capacity per commodity, arc 2 (up 0)
    // only costs: draw i of the stream serves value i in that order.
    for (const u64 seed : {1u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Both lists come from the same seed and each draw takes one 64-bit value whatever its
        // band, so entry i of either list belongs to the same place in the stream. That is why one
        // list can be indexed for costs and the other for capacities.
        const std::vector<double> cost_draws = reference_draws("(0.8,1.2)", seed);
        const std::vector<double> cap_draws = reference_draws("(0.8*10.0, 10.0*1.0)", seed);
        GeneratorSettings settings = settings_with(10);
        settings.randomize_caps = settings.randomize_costs = true;
        settings.seed = seed;
        const MultiCommodityRecord record = generate_multi_commodity_data(
            network_of({{1, 2, 0, 0}, {1, 3, 10, 1}, {3, 2, 0, 1}}, {{1, 9}, {2, -9}}), settings);
        Row costs1, caps1, costs2;
        for (std::size_t k = 0; k < 10; ++k) {
            // Arc 1 takes draws 0 to 19: commodity 3, for example, has its cost from draw 6 and
            // its capacity from draw 7. Arc 2 then takes draws 20 to 29 for its costs alone.
            costs1.push_back(ceil_of(cost_draws[2 * k]));
            caps1.push_back(ceil_of(cap_draws[2 * k + 1]));
            costs2.push_back(ceil_of(cost_draws[20 + k]));
        }
        EXPECT_EQ(cost_rows(record), (std::vector<Row>{Row(10, 0), costs1, costs2}));
        // Arcs 0 and 2 have up 0, so their capacities are 1 without a draw; had they drawn, the
        // costs of arc 2 would have moved on in the stream.
        EXPECT_EQ(capacity_rows(record), (std::vector<Row>{Row(10, 1), caps1, Row(10, 1)}));
    }
}

TEST(Generator, BandOfNegativeValuesStillDraws) {
    // up = -10 with cap_a = 1.2, cap_b = 0.8 gives the band [-12, -8): every
    // capacity is raised to 1, but the draws still take their place in the
    // stream between the cost draws.
    const std::vector<double> cost_draws = reference_draws("(0.8,1.2)", 42);
    GeneratorSettings settings = settings_with(6);
    settings.randomize_caps = settings.randomize_costs = true;
    settings.cap_a = 1.2;
    settings.cap_b = 0.8;
    settings.seed = 42;
    const MultiCommodityRecord record = generate_multi_commodity_data(network_of({{1, 2, -10, 1}}), settings);
    Row costs;
    // The costs sit at draws 0, 2, 4 and so on up to 10. If the capacity draws were left out
    // because their results are overridden, the costs would come from draws 0 to 5 instead.
    for (std::size_t k = 0; k < 6; ++k) costs.push_back(ceil_of(cost_draws[2 * k]));
    EXPECT_EQ(cost_rows(record), (std::vector<Row>{costs}));
    EXPECT_EQ(capacity_rows(record), (std::vector<Row>{Row(6, 1)}));
}

// Up 10 gives the band [8, 10) and cost 50 the band [40, 60). The upper ends are open for the draw
// but not for the result, because a draw of 9.3 is rounded up to 10, hence the inclusive limits
// below.
TEST(Generator, DrawnValuesStayInTheirBands) {
    GeneratorSettings settings = settings_with(7);
    settings.randomize_caps = settings.randomize_costs = true;
    std::vector<ArcInput> arcs;
    for (i64 p = 0; p < 300; ++p) arcs.push_back({p, p + 1, 10, 50});
    const MultiCommodityRecord record = generate_multi_commodity_data(network_of(arcs), settings);
    for (const i64 c : record.capacities) {
        EXPECT_GE(c, 8);
        EXPECT_LE(c, 10);
    }
    for (const i64 c : record.costs) {
        EXPECT_GE(c, 40);
        EXPECT_LE(c, 60);
    }
}

TEST(Generator, InfiniteBandWidthFailsOnlyWhenADrawIsDue) {
    const std::string non_finite = "called `Result::unwrap()` on an `Err` value: NonFinite";
    GeneratorSettings costs = settings_with(2);
    costs.randomize_costs = true;
    // The product 5 * infinity makes the upper end infinite while the lower one stays finite, so a
    // draw is due and its width is not finite.
    costs.cost_b = kInf;
    EXPECT_EQ(internal_error_of([&] {
                  generate_multi_commodity_data(network_of({{1, 2, 5, 5}}), costs);
              }),
              non_finite);
    GeneratorSettings caps = settings_with(2);
    caps.randomize_caps = true;
    // Up is 1 here, so the products are the multipliers themselves: finite ends whose distance
    // overflows.
    caps.cap_a = -1.7e308;
    caps.cap_b = 1.7e308;
    EXPECT_EQ(internal_error_of([&] {
                  generate_multi_commodity_data(network_of({{1, 2, 1, 5}}), caps);
              }),
              non_finite);
    // No commodity, no draw.
    GeneratorSettings none = costs;
    none.num_commodities = 0;
    EXPECT_NO_THROW(generate_multi_commodity_data(network_of({{1, 2, 5, 5}}), none));
    // The flag is off: the band is never looked at.
    GeneratorSettings off = costs;
    off.randomize_costs = false;
    EXPECT_NO_THROW(generate_multi_commodity_data(network_of({{1, 2, 5, 5}}), off));
}

// ---------------------------------------------------------------------------
// Capacity zeroing. Arcs have up = 100 + p.

struct ZeroingCase {
    const char* name;
    std::size_t num_arcs;
    u64 k;
    double fraction;
    std::vector<Row> expected;
};

// Of E arcs, n = floor(E * f) but at least 1 are closed per commodity, in steps of s = E / n
// rounded up, starting at arc c mod E for commodity c. E = 10 and f = 0.25 give n = 2 and s = 5,
// hence 0, 5 and 1, 6. An arc closed to every commodity gets its input capacity back at entry p
// mod K.
TEST(CapacityZeroing, Patterns) {
    const double nan = std::nan("");
    // clang-format off
    const std::vector<ZeroingCase> cases = {
        {"E=10 K=2 f=0.25: positions 0,5 and 1,6",
         10, 2, 0.25,
         {{0, 100}, {101, 0}, {102, 102}, {103, 103}, {104, 104}, {0, 105}, {106, 0}, {107, 107}, {108, 108},
          {109, 109}}},
        {"E=10 K=1 f=0.6: every closed arc reopens",
         10, 1, 0.6,
         {{100}, {101}, {102}, {103}, {104}, {105}, {106}, {107}, {108}, {109}}},
        {"E=1 K=2 f=0.5: reopened for commodity 0", 1, 2, 0.5, {{100, 0}}},
        {"E=2 K=3 f=0.5", 2, 3, 0.5, {{0, 100, 0}, {101, 0, 101}}},
        {"E=3 K=5 f=0.5: starts wrap at E",
         3, 5, 0.5,
         {{0, 100, 100, 0, 100}, {101, 0, 101, 101, 0}, {102, 102, 0, 102, 102}}},
        {"E=7 K=2 f=0.8: reopening picks entry p mod K",
         7, 2, 0.8,
         {{100, 0}, {0, 101}, {102, 0}, {103, 0}, {0, 104}, {105, 0}, {0, 106}}},
        {"f=0 closes nothing", 3, 2, 0.0, {{100, 100}, {101, 101}, {102, 102}}},
        {"f=1 closes nothing", 3, 2, 1.0, {{100, 100}, {101, 101}, {102, 102}}},
        {"f>1 closes nothing", 3, 2, 1.5, {{100, 100}, {101, 101}, {102, 102}}},
        {"f<0 closes nothing", 3, 2, -0.5, {{100, 100}, {101, 101}, {102, 102}}},
        {"NaN closes nothing", 3, 2, nan, {{100, 100}, {101, 101}, {102, 102}}},
        {"no arcs", 0, 3, 0.5, {}},
        {"no commodities", 4, 0, 0.5, {{}, {}, {}, {}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratorSettings settings = settings_with(c.k);
        settings.cap_zero = true;
        settings.cap_zero_param = c.fraction;
        const MultiCommodityRecord record =
            generate_multi_commodity_data(numbered_arcs(c.num_arcs), settings);
        EXPECT_EQ(capacity_rows(record), c.expected);
        EXPECT_EQ(record.num_arcs(), c.num_arcs);
        // With K = 0 these expected rows are empty too, so the same line covers the case without
        // commodities.
        EXPECT_EQ(cost_rows(record), std::vector<Row>(c.num_arcs, Row(c.k, 3))) << "costs untouched";
        // The stored list has one cost per arc whatever K is, because costs are not randomized
        // here.
        EXPECT_EQ(plain(record.costs), Row(c.num_arcs, 3)) << "costs kept once per arc";
        // The input capacities must survive zeroing, as reopened entries are restored from them.
        for (std::size_t p = 0; p < c.num_arcs; ++p) EXPECT_EQ(record.input_capacities[p], 100 + i64(p));
    }
}

// Zeroing step by step on the capacities of a record made without it.
void literal_zeroing(std::vector<Row>& rows, const Row& up, u64 k, double f) {
    const u64 e = rows.size();
    // NaN makes both comparisons false and so passes this test. The check for k == 0 also protects
    // the p % k further down.
    if (f <= 0.0 || f >= 1.0 || e == 0 || k == 0) return;
    // These stay 0 for NaN, so the closing loop does not run. The second test of f keeps NaN away
    // from the cast to u64, which would be undefined.
    u64 n = 0, s = 0;
    if (f > 0.0) {
        n = static_cast<u64>(std::floor(static_cast<double>(e) * f));
        if (n == 0) n = 1;
        // Division rounded up: e = 7 and f = 0.8 give n = 5 and s = (7 + 4) / 5 = 2.
        s = (e + n - 1) / n;
    }
    for (u64 c = 0; c < k; ++c) {
        // Positions wrap at e and may meet again. With e = 10, n = 6 and s = 2 the last step lands
        // on arc 0 a second time, so five arcs are closed and not six.
        for (u64 w = 0; w < n; ++w) rows[(c % e + w * s) % e][c] = 0;
    }
    for (u64 p = 0; p < e; ++p) {
        // Runs after the closing loop has finished for every commodity, since only then is it
        // known which arcs are closed to all. An arc whose input capacity is 0 stays at 0.
        if (std::all_of(rows[p].begin(), rows[p].end(), [](i64 c) { return c == 0; })) rows[p][p % k] = up[p];
    }
}

TEST(CapacityZeroing, AgreesWithTheStepsOnRandomShapes) {
    std::mt19937_64 engine(77);
    // The value 0.01 makes n round down to 0 on short lists and so reaches the minimum of 1, 0.999
    // closes nearly everything, and NaN closes nothing.
    const std::vector<double> fractions = {0.01, 0.2, 0.5, 0.77, 0.999, std::nan("")};
    for (int repeat = 0; repeat < 300; ++repeat) {
        // A quarter of the rounds use at most 30 arcs, where starts wrap around and collisions are
        // common, and another quarter up to 20000; the rest stay within 3000.
        const std::size_t num_arcs = 1 + engine() % (repeat % 4 == 1 ? 30 : repeat % 4 == 3 ? 20000 : 3000);
        const u64 k = 1 + engine() % (repeat % 3 == 0 ? 40 : 12);
        std::vector<ArcInput> arcs;
        for (std::size_t p = 0; p < num_arcs; ++p) {
            // Zeros are frequent and the other values run from -3 to 46, so some arcs have
            // capacity 0 before zeroing and have to be told apart from closed ones.
            const i64 up = engine() % 4 == 0 ? 0 : static_cast<i64>(engine() % 50) - 3;
            arcs.push_back({static_cast<i64>(p % 13), static_cast<i64>(p % 7), up, 1});
        }
        const NetworkRecord network = network_of(arcs);
        GeneratorSettings settings = settings_with(k);
        settings.randomize_caps = repeat % 2 == 0;
        settings.cap_zero_param = fractions[engine() % fractions.size()];
        settings.seed = repeat;
        // The expected rows start from a record made with the same seed but without zeroing. This
        // works only as long as zeroing neither takes draws nor shifts them.
        std::vector<Row> expected = capacity_rows(generate_multi_commodity_data(network, settings));
        literal_zeroing(expected, plain(generate_multi_commodity_data(network, settings).input_capacities), k,
                        settings.cap_zero_param);
        // Switched on only now; setting it earlier would put the tested zeroing into the expected
        // rows as well.
        settings.cap_zero = true;
        ASSERT_EQ(capacity_rows(generate_multi_commodity_data(network, settings)), expected)
            << "E=" << num_arcs << " K=" << k << " f=" << settings.cap_zero_param;
    }
}

// A fraction that would close arcs 0, 5, 1 and 6 has no effect while cap_zero is off.
TEST(CapacityZeroing, OnlyWhenSwitchedOn) {
    GeneratorSettings settings = settings_with(2);
    settings.cap_zero_param = 0.25;
    const MultiCommodityRecord record = generate_multi_commodity_data(numbered_arcs(10), settings);
    for (std::size_t p = 0; p < 10; ++p) EXPECT_EQ(capacity_rows(record)[p], Row(2, 100 + i64(p)));
}

TEST(CapacityZeroing, ReopenedEntryHoldsTheInputCapacity) {
    // Randomized capacities lie in [200, 300]; a reopened entry is up itself.
    GeneratorSettings settings = settings_with(2);
    settings.randomize_caps = true;
    settings.cap_a = 2.0;
    settings.cap_b = 3.0;
    settings.cap_zero = true;
    settings.cap_zero_param = 0.8;
    const MultiCommodityRecord record = generate_multi_commodity_data(numbered_arcs(7), settings);
    const std::vector<Row> rows = capacity_rows(record);
    // Closed: commodity 0 at 0,1,2,4,6; commodity 1 at 0,1,2,3,5. Arcs 0 to 2
    // were closed to both and reopen at entry p mod 2.
    const std::vector<std::pair<std::size_t, std::size_t>> reopened = {{0, 0}, {1, 1}, {2, 0}};
    for (const auto& [p, k] : reopened) {
        // Arc 1, for example, reopens at 101, which is below 202, the least a draw could have
        // given it; a reopened entry holding a draw would be noticed.
        EXPECT_EQ(rows[p][k], 100 + i64(p)) << "arc " << p;
        // With two commodities, 1 - k is the other one.
        EXPECT_EQ(rows[p][1 - k], 0) << "arc " << p;
    }
    // These arcs were closed to one commodity alone. Arc 3 is closed to commodity 1 and keeps its
    // draw for commodity 0, so reopening must leave it as it is.
    const std::vector<std::pair<std::size_t, std::size_t>> open = {{3, 0}, {4, 1}, {5, 0}, {6, 1}};
    for (const auto& [p, k] : open) {
        // Up is 100 + p, so the band runs from 200 + 2p to 300 + 3p: 206 to 309 for arc 3.
        EXPECT_GE(rows[p][k], 200 + 2 * i64(p)) << "arc " << p;
        EXPECT_LE(rows[p][k], 300 + 3 * i64(p)) << "arc " << p;
        EXPECT_EQ(rows[p][1 - k], 0) << "arc " << p;
    }
}

// ---------------------------------------------------------------------------
// Whole records.

TEST(Generator, SameArgumentsSameRecord) {
    std::vector<ArcInput> arcs;
    for (i64 p = 0; p < 50; ++p) arcs.push_back({p % 7, (p * 3) % 11, p % 13, p % 5 - 2});
    const NetworkRecord network = network_of(arcs, {{0, 12}, {3, -4}, {5, -8}, {9, 0}});
    GeneratorSettings settings = settings_with(6, 2);
    // Switches on each optional step at once, with the beta-binomial split, so a source of chance
    // outside the seed would show up in one of the comparisons.
    settings.randomize_caps = settings.randomize_costs = settings.cap_zero = true;
    settings.cap_zero_param = 0.3;
    settings.seed = 5;
    const MultiCommodityRecord a = generate_multi_commodity_data(network, settings);
    const MultiCommodityRecord b = generate_multi_commodity_data(network, settings);
    EXPECT_EQ(rows_of(a.supply_partition), rows_of(b.supply_partition));
    EXPECT_EQ(a.arcs, b.arcs);
    EXPECT_EQ(a.costs, b.costs);
    EXPECT_EQ(a.capacities, b.capacities);
    // No arc ends closed to every commodity unless its own capacity is 0.
    for (std::size_t p = 0; p < a.num_arcs(); ++p) {
        const Row row = capacity_rows(a)[p];
        // Up is p % 13, so arcs 0, 13, 26 and 39 have input capacity 0. If such an arc is closed
        // to every commodity, reopening puts a 0 back, which is why it is exempt.
        const bool all_closed = std::all_of(row.begin(), row.end(), [](i64 c) { return c == 0; });
        EXPECT_TRUE(!all_closed || a.input_capacities[p] == 0) << "arc " << p;
    }
}

// Counts capacity() and not size(), so that spare room left by a growing list counts as well. The
// partition is left out; the networks measured here have no supplies.
std::size_t record_bytes(const MultiCommodityRecord& record) {
    return record.arcs.capacity() * sizeof(Pair) + record.input_capacities.capacity() * sizeof(i64) +
           (record.costs.capacity() + record.capacities.capacity()) * sizeof(i64);
}

TEST(Generator, KeepsPerCommodityValuesOnlyForGroupsThatVary) {
    const u64 k = 8;
    const std::size_t num_arcs = 5000;
    // The flags with the stored list lengths expected for them: costs are one per arc or K per
    // arc, and capacities none or K per arc.
    struct Case {
        bool caps, costs, zero;
        std::size_t cost_values, capacity_values;
    };
    const std::vector<Case> cases = {
        {false, false, false, num_arcs, 0},
        {true, false, false, num_arcs, num_arcs * k},
        {false, false, true, num_arcs, num_arcs * k},
        {false, true, false, num_arcs * k, 0},
        {true, true, true, num_arcs * k, num_arcs * k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.caps) + std::to_string(c.costs) + std::to_string(c.zero));
        GeneratorSettings settings = settings_with(k);
        settings.randomize_caps = c.caps;
        settings.randomize_costs = c.costs;
        settings.cap_zero = c.zero;
        settings.cap_zero_param = 0.3;
        const MultiCommodityRecord record = generate_multi_commodity_data(numbered_arcs(num_arcs), settings);
        EXPECT_EQ(record.costs.size(), c.cost_values);
        EXPECT_EQ(record.capacities.size(), c.capacity_values);
        EXPECT_EQ(record.cost_table().repeated(), !c.costs);
        // Zeroing makes capacities differ between commodities even when they are not drawn, so
        // either flag is enough to need the full table.
        EXPECT_EQ(record.capacity_table().repeated(), !(c.caps || c.zero));
        // Pairs and input capacities (24 bytes), a cost (8), and 8 bytes
        // per commodity for each group that varies.
        const std::size_t varying = (c.costs ? 1 : 0) + (c.caps || c.zero ? 1 : 0);
        // For K = 8 this allows 32 bytes per arc with no varying group, 96 with one and 160 with
        // both.
        EXPECT_LE(record_bytes(record), num_arcs * (32 + 8 * k * varying));
    }
}

// A group kept once per arc reads the same as the K copies the generator
// would have written: the per-arc value for every commodity.
TEST(Generator, GroupsKeptOncePerArcReadAsKCopies) {
    std::mt19937_64 engine(11);
    for (int repeat = 0; repeat < 40; ++repeat) {
        std::vector<ArcInput> arcs;
        // Zero arcs and, further down, K = 0 are among the shapes, so empty tables are read as
        // well.
        const std::size_t num_arcs = engine() % 40;
        for (std::size_t p = 0; p < num_arcs; ++p)
            arcs.push_back(
                {i64(engine() % 5), i64(engine() % 5), i64(engine() % 100) - 5, i64(engine() % 100) - 50});
        const u64 k = engine() % 6;
        GeneratorSettings settings = settings_with(k, i64(engine() % 3));
        settings.seed = repeat;
        settings.randomize_caps = engine() % 2 == 0;
        settings.randomize_costs = engine() % 2 == 0;
        const NetworkRecord network = network_of(arcs);
        const MultiCommodityRecord record = generate_multi_commodity_data(network, settings);
        const std::vector<Row> caps = capacity_rows(record), costs = cost_rows(record);
        // Sizes are asserted first because the loop below indexes by arc.
        ASSERT_EQ(caps.size(), num_arcs);
        for (std::size_t p = 0; p < num_arcs; ++p) {
            ASSERT_EQ(caps[p].size(), k);
            ASSERT_EQ(costs[p].size(), k);
            if (!settings.randomize_caps) {
                EXPECT_EQ(caps[p], Row(k, arcs[p].up));
            }
            if (!settings.randomize_costs) {
                EXPECT_EQ(costs[p], Row(k, arcs[p].cost));
            }
        }
        // The draws of one group do not depend on how the other is kept.
        GeneratorSettings both = settings;
        both.cap_zero = true;
        both.cap_zero_param = 2.0;  // zeroing does nothing, yet capacities are kept per commodity
        const MultiCommodityRecord expanded = generate_multi_commodity_data(network, both);
        // The first record may read its capacities from the input list, while this one stores K of
        // them per arc; both ways must give the same values, and the costs must come from the same
        // draws.
        EXPECT_EQ(capacity_rows(expanded), caps);
        EXPECT_EQ(cost_rows(expanded), costs);
    }
}

// 2^40 values of 8 bytes are 8 TiB, for one arc or for one supply node. EXPECT_THROW also accepts
// types derived from std::bad_alloc, so the test does not fix which one is thrown.
TEST(Generator, UnallocatableSizesAreMemoryErrors) {
    const u64 huge = u64{1} << 40;
    EXPECT_THROW(generate_multi_commodity_data(network_of({{1, 2, 3, 4}}), settings_with(huge)),
                 std::bad_alloc);
    EXPECT_THROW(generate_multi_commodity_data(network_of({}, {{1, 2}}), settings_with(huge)),
                 std::bad_alloc);
    // Without arcs or supplies nothing of that size is ever needed.
    const MultiCommodityRecord empty = generate_multi_commodity_data(network_of({}), settings_with(huge));
    // The record still states the K it was asked for, although it stores nothing per commodity.
    EXPECT_EQ(empty.num_commodities, huge);
    EXPECT_TRUE(empty.costs.empty());
}

TEST(Generator, HugeKIsRefusedWithTheSizes) {
    // 160 arcs and 40 nodes; the uniform split keeps a row for each node,
    // the other splits only for the 30 with a supply.
    std::vector<ArcInput> arcs;
    for (i64 p = 0; p < 160; ++p) arcs.push_back({1 + p % 40, 1 + (p + 1) % 40, 5, 2});
    SupplyMap supplies;
    // Nodes 1 to 30 alternate between -4 and 4 and so add up to 0; the last ten have no supply and
    // are what sets the two row counts apart.
    for (i64 node = 1; node <= 40; ++node)
        supplies.emplace_back(node, node <= 30 ? (node % 2 == 0 ? 4 : -4) : 0);
    const NetworkRecord network = network_of(arcs, supplies);
    // K x (160 x 16 + rows x 8) bytes, and 24 per arc.
    const std::vector<std::pair<i64, std::string>> cases = {
        {1, "K = 100000000 commodities over 160 arcs and a partition of 40 nodes need 268.2 GiB; "},
        {2, "K = 100000000 commodities over 160 arcs and a partition of 30 nodes need 260.8 GiB; "},
    };
    // Both random flags are off, yet the stated need has 16 bytes per arc and commodity: the
    // estimate counts both tables in full. Method 1 needs 2560 + 320 = 2880 bytes per commodity,
    // which for 10^8 of them is 268.2 GiB.
    for (const auto& [method, start] : cases) {
        // Stays in place if nothing is thrown, so the comparison below fails with a readable text.
        std::string message = "<no refusal>";
        try {
            generate_multi_commodity_data(network, settings_with(100000000, method));
        } catch (const MemoryRefused& refused) {
            message = refused.what();
        }
        EXPECT_EQ(message.substr(0, start.size()), start) << message;
        EXPECT_NE(message.find("; this machine has "), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // Refused as a whole even where each table alone would fit.
    const u64 budget = memory_budget_bytes();
    // Dividing and adding one gives the smallest K whose total exceeds the budget. One arc table
    // takes 1280 of the 2880 bytes per commodity and the partition 320, so each alone stays below
    // half of the budget and only their sum is too much.
    const u64 k = budget / (160 * 16 + 40 * 8) + 1;
    EXPECT_THROW(generate_multi_commodity_data(network, settings_with(k, 1)), MemoryRefused);
}

// The whole record: partition, pairs, input capacities and both groups.
void expect_same_record(const MultiCommodityRecord& a, const MultiCommodityRecord& b) {
    // The settings fields, such as seed and method, are not compared here.
    EXPECT_EQ(rows_of(a.supply_partition), rows_of(b.supply_partition));
    EXPECT_EQ(plain(a.arcs), plain(b.arcs));
    EXPECT_EQ(plain(a.input_capacities), plain(b.input_capacities));
    EXPECT_EQ(plain(a.costs), plain(b.costs));
    EXPECT_EQ(plain(a.capacities), plain(b.capacities));
}

TEST(Generator, SameRecordOnAnyThreadsAndBlocks) {
    // Arcs with up or cost 0 or negative draw for one group or none, so
    // that blocks take unequal stretches of the stream.
    std::mt19937_64 engine(23);
    std::vector<ArcInput> arcs;
    for (i64 p = 0; p < 2000; ++p) {
        const i64 up = engine() % 5 == 0 ? 0 : static_cast<i64>(engine() % 90) - 10;
        const i64 cost = engine() % 7 == 0 ? 0 : static_cast<i64>(engine() % 60) - 20;
        arcs.push_back({p % 31, (p * 7) % 29, up, cost});
    }
    SupplyMap supplies;
    for (i64 node = 0; node < 31; ++node)
        supplies.emplace_back(node, node % 3 == 0 ? 0 : (node % 2 == 0 ? 50 : -50));
    const NetworkRecord network = network_of(arcs, supplies);
    // Each pair is threads, then arcs per block: single-arc blocks, blocks of 3 that leave a last
    // one of 2 arcs, two blocks of 1000 for two threads, and many blocks on a single thread.
    const std::vector<GeneratorWork> works = {{2, 1}, {3, 3}, {2, 1000}, {1, 7}};
    for (const i64 method : {0, 1, 2}) {
        for (const int flags : {0, 1, 2, 3, 4, 5, 6, 7}) {
            for (const u64 k : {1u, 2u, 7u}) {
                GeneratorSettings settings = settings_with(k, method);
                // The three bits of flags run through the eight combinations of randomized
                // capacities, randomized costs and zeroing.
                settings.randomize_caps = (flags & 1) != 0;
                settings.randomize_costs = (flags & 2) != 0;
                settings.cap_zero = (flags & 4) != 0;
                settings.cap_zero_param = 0.3;
                settings.seed = 900 + flags;
                // The yardstick: one thread and blocks of 2^20 arcs, so the 2000 arcs fall into
                // one block and the stream is read from start to end without a jump.
                const MultiCommodityRecord one =
                    generate_multi_commodity_data(network, settings, {}, {1, 1 << 20});
                for (const GeneratorWork& work : works) {
                    SCOPED_TRACE("method " + std::to_string(method) + " flags " + std::to_string(flags) +
                                 " K " + std::to_string(k) + ", " + std::to_string(work.threads) +
                                 " threads, blocks of " + std::to_string(work.arcs_per_block));
                    expect_same_record(generate_multi_commodity_data(network, settings, {}, work), one);
                }
            }
        }
    }
}

TEST(Generator, ErrorsAndCancelStopEveryThread) {
    std::vector<ArcInput> arcs(5000, ArcInput{1, 2, 5, 5});
    arcs[4321].cost = kMax;  // cost_b = 2 makes its band infinitely wide
    const NetworkRecord network = network_of(arcs, {{1, 3}, {2, -3}});
    GeneratorSettings settings = settings_with(3);
    settings.randomize_costs = true;
    // The ordinary arcs have the upper end 5 * 1e300, which is finite. For arc 4321 the product of
    // kMax and 1e300 overflows to infinity, so one arc deep in the list fails while other blocks
    // are being filled.
    settings.cost_b = 1e300;
    for (const GeneratorWork& work : {GeneratorWork{1, 10}, GeneratorWork{2, 10}, GeneratorWork{4, 1}}) {
        EXPECT_EQ(internal_error_of([&] { generate_multi_commodity_data(network, settings, {}, work); }),
                  "called `Result::unwrap()` on an `Err` value: NonFinite");
        // The calling thread's first look, before its first block, is the
        // only one certain to come: the others may fill every block first.
        int polls = 0;
        // CancelCheck takes a plain function and a context pointer, so the lambda captures nothing
        // and reaches the counter through the pointer. It asks for a stop at its first call.
        CancelCheck cancel{[](void* context, bool) { return ++*static_cast<int*>(context) >= 1; }, &polls};
        // Back to bands of finite width, so that the cancel is the one reason left to stop;
        // otherwise the error of arc 4321 could come first.
        settings.cost_b = 1.2;
        EXPECT_THROW(generate_multi_commodity_data(network, settings, cancel, work), Cancelled);
        // Once the check has said stop it must not be asked again, so the count stays at 1 on one,
        // two and four threads.
        EXPECT_EQ(polls, 1);
        // Restored for the next entry of works, which begins with the failing band again.
        settings.cost_b = 1e300;
    }
}

TEST(Generator, PollsTheCancelCheck) {
    std::vector<ArcInput> arcs(200000, ArcInput{1, 2, 5, 5});
    const NetworkRecord network = network_of(arcs);
    int polls = 0;
    // Lets the first look pass and stops at the second, so the test needs a list long enough for
    // the generator to ask more than once; a check made at the start alone would not throw.
    CancelCheck cancel{[](void* context, bool) { return ++*static_cast<int*>(context) >= 2; }, &polls};
    EXPECT_THROW(generate_multi_commodity_data(network, settings_with(1), cancel, {1, 0}), Cancelled);
    EXPECT_EQ(polls, 2);
}

}  // namespace
}  // namespace quendix
