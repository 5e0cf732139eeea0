// The three supply splits and the balancing pass they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/internal_error.h"
#include "internal_errors.h"
#include "logic/generator/splits.h"
#include "random/beta.h"
#include "random/binomial.h"
#include "random/seeded_generator.h"
#include "vectors.h"

namespace quendix {
namespace {

using testing::double_from_bits;
using testing::internal_error_of;
using testing::load_vectors;

using Rows = std::map<i64, std::vector<i64>>;
// The value -2^63 has no positive counterpart in i64, so it tests any step that takes the
// magnitude of a supply.
constexpr i64 kMin = std::numeric_limits<i64>::min();
constexpr i64 kMax = std::numeric_limits<i64>::max();

Rows rows_of(const Partition& partition) {
    Rows rows;
    for (std::size_t i = 0; i < partition.size(); ++i) {
        const auto row = partition.row(i);
        rows[partition.keys[i]] = std::vector<i64>(row.begin(), row.end());
    }
    return rows;
}

Partition partition_of(const Rows& rows) {
    Partition partition;
    // The map hands out its nodes in ascending order, so the partition's keys are ascending too.
    for (const auto& [node, row] : rows) partition.append(node, row.begin(), row.end());
    return partition;
}

// Supplies of `count` nodes in [-bound, bound], zeros included; when
// `balanced`, the last node absorbs the sum so the supplies add up to zero.
SupplyMap random_supplies(std::size_t count, i64 bound, bool balanced, std::uint64_t seed) {
    // The engine's sequence is fixed by the standard, but the distribution's mapping is not, so
    // amounts may differ between standard libraries. Tests should check properties or compare two
    // results on the same supplies, not expect fixed amounts.
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<i64> amount(-bound, bound);
    SupplyMap supplies;
    i64 sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Nodes 3, 10, 17 and so on get zero without drawing, so there are zero supplies whenever
        // count is above 3, whatever the seed.
        const i64 s = (i % 7 == 3) ? 0 : amount(engine);
        // The keys run -40, -37, -34 and so on: ascending, with gaps, and negative at first, so a
        // key cannot be mistaken for a row index.
        supplies.emplace_back(static_cast<i64>(3 * i) - 40, s);
        sum += s;
    }
    // This key lies above all the others, which keeps the order. The node is added to the `count`
    // nodes, and its supply may exceed bound in size.
    if (balanced) supplies.emplace_back(static_cast<i64>(3 * count) + 1000, -sum);
    return supplies;
}

// ---------------------------------------------------------------------------
// Uniform split: worked examples and edge cases.

struct UniformCase {
    // Shown by SCOPED_TRACE when the case fails.
    const char* name;
    SupplyMap supplies;
    u64 k;
    Rows expected;
};

// In "cursor carries over nodes", 7 over 3 is 2 each with one unit over, which goes to commodity
// 0. The -3 divides evenly, and the two spare units of 5 then go to commodities 1 and 2, giving
// [1, 2, 2]. In "balancing moves one unit" the shares are [3, 2] and [-2, -3] with totals [1, -1];
// the pass moves one unit of node 1 and both totals become zero.
TEST(SplitUniform, WorkedExamples) {
    const std::vector<UniformCase> cases = {
        {"demand with remainder", {{1, -7}}, 3, {{1, {-3, -2, -2}}}},
        {"cursor carries over nodes",
         {{1, 7}, {2, -3}, {3, 5}},
         3,
         {{1, {3, 2, 2}}, {2, {-1, -1, -1}}, {3, {1, 2, 2}}}},
        {"balancing moves one unit", {{1, 5}, {2, -5}}, 2, {{1, {2, 3}}, {2, {-2, -3}}}},
        {"one commodity keeps the supply", {{-4, 9}, {0, 0}, {8, -2}}, 1, {{-4, {9}}, {0, {0}}, {8, {-2}}}},
        {"zero supply stays with K zeros", {{5, 0}}, 4, {{5, {0, 0, 0, 0}}}},
        // [1, 1, 0, 0, 0] and [0, 0, -1, 0, 0]; the pass then moves node 1's unit
        // of commodity 0 to commodity 2, which zeroes total 0 and ends it.
        {"K larger than the amount", {{1, 2}, {2, -1}}, 5, {{1, {0, 1, 1, 0, 0}}, {2, {0, 0, -1, 0, 0}}}},
        {"INT64_MIN, one commodity", {{1, kMin}}, 1, {{1, {kMin}}}},
        {"INT64_MIN, two commodities", {{1, kMin}}, 2, {{1, {kMin / 2, kMin / 2}}}},
        {"INT64_MIN, three commodities",
         {{1, kMin}},
         3,
         {{1, {-3074457345618258603, -3074457345618258603, -3074457345618258602}}}},
        {"INT64_MAX, two commodities", {{1, kMax}}, 2, {{1, {kMax / 2 + 1, kMax / 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(split_uniform(c.supplies, c.k)), c.expected);
    }
}

// Without nodes even a K of zero or one too large to allocate is harmless; the same values fail
// below as soon as there is one node.
TEST(SplitUniform, EmptyDataGivesEmptyForAnyK) {
    for (const u64 k : {u64{0}, u64{1}, u64{3}, u64{1} << 40, std::numeric_limits<u64>::max()}) {
        EXPECT_EQ(split_uniform({}, k).size(), 0u) << "K = " << k;
    }
}

TEST(SplitUniform, ZeroCommoditiesDividesByZero) {
    // A node with zero supply is enough to fail: this split keeps such nodes and still has to
    // divide for them.
    EXPECT_EQ(internal_error_of([] { split_uniform({{1, 0}}, 0); }), "attempt to divide by zero");
    EXPECT_EQ(internal_error_of([] { split_uniform({{1, 5}, {2, -5}}, 0); }), "attempt to divide by zero");
}

TEST(SplitUniform, UnallocatableKIsAMemoryError) {
    // At 8 bytes an entry, a row of 2^40 entries needs 8 TiB.
    EXPECT_THROW(split_uniform({{1, 3}}, u64{1} << 40), std::bad_alloc);
    // The type matters: std::vector reports an impossible size as std::length_error, which is not
    // a std::bad_alloc and would fail this check.
    EXPECT_THROW(split_uniform({{1, 3}}, std::numeric_limits<u64>::max()), std::bad_alloc);
}

// ---------------------------------------------------------------------------
// Guarantees every split meets, checked on larger inputs.

enum class Method { spread, uniform, beta_binomial };

// Gives the three splits one signature so the guarantees can be checked in a loop. The uniform
// split takes no seed, and the beta-binomial one runs with a fixed concentration of 0.7.
Partition run_split(Method method, const SupplyMap& supplies, u64 k, u64 seed) {
    switch (method) {
        case Method::spread:
            return split_spread(supplies, k, seed);
        case Method::uniform:
            return split_uniform(supplies, k);
        case Method::beta_binomial:
            return split_beta_binomial(supplies, k, 0.7, seed);
    }
    // Not reached for the three enumerators; it gives the function a return value on every path.
    return {};
}

// Walks the supplies and the partition side by side, so it also checks that the rows keep the
// order of the supplies. An ASSERT here leaves only this function; the calling test goes on.
void expect_partition_guarantees(const Partition& partition, const SupplyMap& supplies, u64 k,
                                 bool keeps_zero_nodes) {
    std::vector<i64> totals(k, 0);
    std::size_t expected_rows = 0;
    // Advances only for nodes that must have a row, whereas the loop visits every supply.
    std::size_t row = 0;
    for (const auto& [node, supply] : supplies) {
        // The random splits drop nodes with zero supply; the uniform split keeps them as rows of
        // zeros.
        if (supply == 0 && !keeps_zero_nodes) continue;
        ++expected_rows;
        // Checked before keys[row] is read, so a partition with too few rows fails instead of
        // being read past its end.
        ASSERT_LT(row, partition.size());
        ASSERT_EQ(partition.keys[row], node);
        const auto entries = partition.row(row++);
        ASSERT_EQ(entries.size(), k) << "node " << node;
        i64 sum = 0;
        for (std::size_t j = 0; j < k; ++j) {
            sum += entries[j];
            totals[j] += entries[j];
            // Gives -1, 0 or 1 without taking a magnitude, so it works for INT64_MIN too. For a
            // zero supply it is 0, and then every entry of the row must be zero.
            const i64 sign_of_supply = (supply > 0) - (supply < 0);
            const i64 sign_of_entry = (entries[j] > 0) - (entries[j] < 0);
            EXPECT_TRUE(sign_of_entry == 0 || sign_of_entry == sign_of_supply) << "node " << node;
        }
        EXPECT_EQ(sum, supply) << "node " << node;
    }
    // The loop finds missing rows; this finds extra ones after the last expected node.
    EXPECT_EQ(partition.size(), expected_rows);
    // After balancing, surplus and deficit never remain side by side.
    const bool any_surplus = std::any_of(totals.begin(), totals.end(), [](i64 t) { return t > 0; });
    const bool any_deficit = std::any_of(totals.begin(), totals.end(), [](i64 t) { return t < 0; });
    // The pass ends when either side is empty, so this must hold even when the supplies do not add
    // up to zero.
    EXPECT_FALSE(any_surplus && any_deficit);
    i64 sum_of_supplies = 0;
    for (const auto& entry : supplies) sum_of_supplies += entry.second;
    // The totals add up to the sum of the supplies. If that is zero and the totals do not have
    // mixed signs, each of them must be zero.
    if (sum_of_supplies == 0) {
        for (std::size_t j = 0; j < k; ++j) EXPECT_EQ(totals[j], 0) << "commodity " << j;
    }
}

TEST(SplitGuarantees, HoldForEveryMethod) {
    const std::vector<std::pair<Method, const char*>> methods = {
        {Method::spread, "spread"}, {Method::uniform, "uniform"}, {Method::beta_binomial, "beta-binomial"}};
    for (const auto& [method, name] : methods) {
        for (const u64 k : {1u, 2u, 3u, 7u, 16u}) {
            for (const bool balanced : {true, false}) {
                for (const i64 bound : {1, 9, 1000}) {
                    SCOPED_TRACE(std::string(name) + " K=" + std::to_string(k) + " bound=" +
                                 std::to_string(bound) + (balanced ? " balanced" : " unbalanced"));
                    // The seed depends on K and bound but not on balanced, so both variants share
                    // the same 60 amounts and differ only in the extra closing node.
                    const SupplyMap supplies = random_supplies(60, bound, balanced, k * 31 + bound);
                    const Partition partition = run_split(method, supplies, k, 99);
                    expect_partition_guarantees(partition, supplies, k, method == Method::uniform);
                    // Runs the split again from the same seed, which would expose state carried
                    // from one call to the next.
                    EXPECT_EQ(rows_of(run_split(method, supplies, k, 99)), rows_of(partition))
                        << "same arguments, same partition";
                }
            }
        }
    }
}

// The supplies are numerous enough for each split to reach a poll before it finishes; with too few
// nodes it could return normally and EXPECT_THROW would fail.
TEST(SplitGuarantees, LongSplitsPollTheCancelCheck) {
    const SupplyMap supplies = random_supplies(40000, 1000, true, 1);
    for (const Method method : {Method::spread, Method::uniform, Method::beta_binomial}) {
        int polls = 0;
        // A lambda without captures converts to a plain function pointer, so the counter travels
        // through the context pointer. It asks to stop at the first poll.
        const CancelCheck stop{[](void* context, bool) { return ++*static_cast<int*>(context) >= 1; },
                               &polls};
        // The splits are called directly because run_split has no parameter for a cancel check.
        switch (method) {
            case Method::spread:
                EXPECT_THROW(split_spread(supplies, 8, 1, stop), Cancelled);
                break;
            case Method::uniform:
                EXPECT_THROW(split_uniform(supplies, 8, stop), Cancelled);
                break;
            case Method::beta_binomial:
                EXPECT_THROW(split_beta_binomial(supplies, 8, 3.0, 1, stop), Cancelled);
                break;
        }
        // A count above one would mean that the split went on polling after being told to stop.
        EXPECT_EQ(polls, 1);
    }
}

// These splits skip zero supplies before any work that depends on K, so even K = 0 gives an empty
// result instead of a failure.
TEST(SplitGuarantees, OnlyZeroSuppliesGiveEmptyRandomSplits) {
    const SupplyMap zeros = {{1, 0}, {2, 0}};
    for (const u64 k : {0u, 1u, 4u}) {
        EXPECT_EQ(split_spread(zeros, k, 7).size(), 0u);
        EXPECT_EQ(split_beta_binomial(zeros, k, 3.0, 7).size(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Spread split.

// The reference spread split of `total` into K parts: the gaps between
// its K - 1 cut points, sorted, from 0 to `total`.
std::vector<i64> sorted_gaps(std::vector<i64> cuts, i64 total) {
    // For total 10 and cuts {7, 2} the gaps are 2, 5 and 3. Equal cuts give a gap of zero, and the
    // gaps add up to the total because the last one runs to its end.
    std::sort(cuts.begin(), cuts.end());
    std::vector<i64> gaps;
    i64 previous = 0;
    for (const i64 cut : cuts) {
        gaps.push_back(cut - previous);
        previous = cut;
    }
    gaps.push_back(total - previous);
    return gaps;
}

TEST(SplitSpread, MatchesSortedGapsOfReferenceCutPoints) {
    // These lists hold inclusive integer draws. Those starting at 0 are just what the split draws
    // as cut points for a supply of hi with the same seed, so they can serve as its reference.
    const nlohmann::json vectors = load_vectors("intincl.json");
    int checked = 0;
    for (const auto& c : vectors["cases"]) {
        // Other ranges do not correspond to cut points in [0, a], and a supply of zero would get
        // no row.
        if (c["lo"].get<i64>() != 0 || c["hi"].get<i64>() <= 0) continue;
        const i64 a = c["hi"].get<i64>();
        const u64 seed = c["seed"].get<u64>();
        const auto draws = c["values"].get<std::vector<i64>>();
        // K parts need K - 1 cuts, so draws.size() + 1 is the largest K that a list can check. The
        // fixed values need lists of at least five draws.
        for (const std::size_t k : {std::size_t{2}, std::size_t{3}, std::size_t{6}, draws.size() + 1}) {
            const std::vector<i64> gaps = sorted_gaps(
                std::vector<i64>(draws.begin(), draws.begin() + static_cast<std::ptrdiff_t>(k - 1)), a);
            std::vector<i64> negated;
            // A negative supply uses the same cut points as its magnitude, with the sign put on
            // the gaps.
            for (const i64 g : gaps) negated.push_back(-g);
            SCOPED_TRACE("a=" + std::to_string(a) + " seed=" + std::to_string(seed) +
                         " K=" + std::to_string(k));
            // One node: its totals equal its entries, so the pass has no deficit
            // (or no surplus) to work on and the gaps come out as drawn.
            EXPECT_EQ(rows_of(split_spread({{1, a}}, k, seed)), (Rows{{1, gaps}}));
            EXPECT_EQ(rows_of(split_spread({{1, -a}}, k, seed)), (Rows{{1, negated}}));
            ++checked;
        }
    }
    // Fails if the filter above rejects every case, which would otherwise let the test pass
    // without a comparison.
    EXPECT_GT(checked, 0);
}

TEST(SplitSpread, GapsOfTheGeneratorsCutPointsForAnyK) {
    // Larger K than the reference lists hold, and magnitudes from one unit
    // (many equal cut points) to the largest.
    for (const i64 a : {i64{1}, i64{7}, i64{10000}, i64{1} << 40, kMax}) {
        for (const u64 k : {2u, 50u, 257u, 2000u}) {
            // The same expression seeds the split below; the two must stay equal for the cut
            // points to agree.
            SeededGenerator rng(a ^ static_cast<i64>(k));
            std::vector<i64> cuts(k - 1);
            // Both ends can be drawn, so the first or the last gap may be zero. For a = 1 and K =
            // 50 the 49 cuts are all 0 or 1, and exactly one gap is 1.
            for (i64& cut : cuts) cut = rng.uniform_int_inclusive(0, a);
            const std::vector<i64> gaps = sorted_gaps(std::move(cuts), a);
            EXPECT_EQ(rows_of(split_spread({{1, a}}, k, a ^ static_cast<i64>(k))), (Rows{{1, gaps}}))
                << "a=" << a << " K=" << k;
        }
    }
}

TEST(SplitSpread, EdgeCases) {
    // The zero node gets no row, and with K = 1 the other supplies pass through whole.
    EXPECT_EQ(rows_of(split_spread({{1, 0}, {2, 5}, {3, -4}}, 1, 3)), (Rows{{2, {5}}, {3, {-4}}}));
    EXPECT_EQ(rows_of(split_spread({{1, kMin}}, 1, 3)), (Rows{{1, {kMin}}}));
    // K = 1 needs no cut point, so INT64_MIN passed above. With K = 2 a cut has to be drawn from 0
    // to the magnitude, and 2^63 does not fit in i64, so the range comes out empty.
    EXPECT_EQ(internal_error_of([] { split_spread({{1, kMin}}, 2, 3); }), "cannot sample empty range");
    // Node 1 has zero supply and is skipped; the failure comes from node 2, the first that needs
    // cut points.
    EXPECT_EQ(internal_error_of([] { split_spread({{1, 0}, {2, 4}}, 0, 3); }), "capacity overflow");
    EXPECT_THROW(split_spread({{1, 4}}, u64{1} << 40, 3), std::bad_alloc);
    // One unit over three commodities lands in exactly one of them.
    const Rows one_unit = rows_of(split_spread({{1, 1}}, 3, 11));
    // Only the number of ones is checked, since which commodity gets the unit depends on the seed.
    EXPECT_EQ(std::count(one_unit.at(1).begin(), one_unit.at(1).end(), 1), 1);
}

// ---------------------------------------------------------------------------
// Beta-binomial split.

TEST(SplitBetaBinomial, MatchesReferencePerNodeDraws) {
    // The same lists check the draw alone in the vector tests; here they check that the split
    // performs it with the same seed and order of draws.
    const nlohmann::json vectors = load_vectors("betabinomial.json");
    int checked = 0;
    for (const auto& c : vectors["cases"]) {
        const i64 m = c["m"].get<i64>();
        const u64 k = c["K"].get<u64>();
        const u64 seed = c["seed"].get<u64>();
        const double concentration = double_from_bits(c["c"]["bits"]);
        const auto vector = c["vector"].get<std::vector<i64>>();
        std::vector<i64> negated;
        for (const i64 x : vector) negated.push_back(-x);
        SCOPED_TRACE("m=" + std::to_string(m) + " K=" + std::to_string(k) + " seed=" + std::to_string(seed) +
                     " c=" + c["c"]["dec"].get<std::string>());
        // With one node the commodity totals all share its sign, so the balancing pass changes
        // nothing and the drawn vector appears as it is.
        EXPECT_EQ(rows_of(split_beta_binomial({{1, m}}, k, concentration, seed)), (Rows{{1, vector}}));
        // The draws depend on the magnitude only; the sign is applied to the counts.
        EXPECT_EQ(rows_of(split_beta_binomial({{1, -m}}, k, concentration, seed)), (Rows{{1, negated}}));
        ++checked;
    }
    // Unlike the spread test, this one filters nothing, so each case in the file must have been
    // checked.
    EXPECT_EQ(checked, static_cast<int>(vectors["cases"].size()));
    EXPECT_GT(checked, 0);
}

// One node's stick-breaking written out with the samplers, a fresh set-up
// for every step.
std::vector<i64> literal_stick_breaking(u64 m, u64 k, double c, u64 seed) {
    // One generator runs through all the steps; starting it again at each step would repeat the
    // same draws.
    SeededGenerator rng(seed);
    std::vector<i64> row(k, 0);
    u64 remaining = m;
    // Stops drawing once no units are left; the entries not reached keep their initial zero.
    for (u64 i = 0; i + 1 < k && remaining != 0; ++i) {
        const double r = static_cast<double>(k - 1 - i);
        const double p = std::get<BetaSampler>(BetaSampler::create(c, c * r)).sample(rng);
        const u64 x = std::get<BinomialSampler>(BinomialSampler::create(remaining, p)).sample(rng);
        row[i] = static_cast<i64>(x);
        remaining -= x;
    }
    // Takes whatever is left, zero included. This needs k to be at least 1.
    row[k - 1] = static_cast<i64>(remaining);
    return row;
}

TEST(SplitBetaBinomial, ManyCommoditiesFollowTheLiteralSteps) {
    // Far more steps than any reference list, with units left to the end.
    for (const auto& [m, k, c] :
         {std::tuple{u64{1} << 40, u64{70000}, 50.0}, std::tuple{u64{5000}, u64{300}, 0.3}}) {
        const std::vector<i64> expected = literal_stick_breaking(m, k, c, 9);
        // Entry k - 2 is the last one that comes from a draw. It stays zero if the units run out
        // earlier, so a non-zero value proves that the loop ran to its end.
        ASSERT_NE(expected[k - 2], 0) << "the case must reach the last steps";
        EXPECT_EQ(rows_of(split_beta_binomial({{4, static_cast<i64>(m)}}, k, c, 9)), (Rows{{4, expected}}));
    }
}

TEST(SplitBetaBinomial, ConcentrationIsCheckedOnlyWhenADrawIsDue) {
    const std::string alpha_too_small = "called `Result::unwrap()` on an `Err` value: AlphaTooSmall";
    for (const double c : {0.0, -1.0, std::nan("")}) {
        // Two commodities and a non-zero supply call for one Beta draw, and its set-up rejects
        // each of these concentrations.
        EXPECT_EQ(internal_error_of([c] { split_beta_binomial({{1, 3}}, 2, c, 1); }), alpha_too_small);
        // With one commodity the whole supply is the last entry, so no sampler is set up and the
        // bad value goes unnoticed.
        EXPECT_EQ(rows_of(split_beta_binomial({{1, 3}, {2, -3}}, 1, c, 1)), (Rows{{1, {3}}, {2, {-3}}}));
        // A zero supply is skipped before its first step, so the concentration is not looked at
        // either.
        EXPECT_EQ(split_beta_binomial({{1, 0}}, 3, c, 1).size(), 0u);
    }
}

TEST(SplitBetaBinomial, ZeroCommodities) {
    // One step runs, draws included, before entry 0 of the empty row is missed;
    // a bad concentration is therefore reported first.
    EXPECT_EQ(internal_error_of([] {
                  split_beta_binomial({{1, 5}}, 0, 3.0, 42);
              }),
              "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(internal_error_of([] {
                  split_beta_binomial({{1, 5}}, 0, 0.0, 42);
              }),
              "called `Result::unwrap()` on an `Err` value: AlphaTooSmall");
    // An infinite concentration is accepted, unlike 0.0 above, so the step gets as far as the
    // missing entry.
    EXPECT_EQ(internal_error_of([] {
                  split_beta_binomial({{1, 5}}, 0, std::numeric_limits<double>::infinity(), 42);
              }),
              "index out of bounds: the len is 0 but the index is 0");
}

TEST(SplitBetaBinomial, InfiniteConcentrationSplitsWithEqualOdds) {
    // The share of the first of two commodities is exactly 1/2 without a Beta
    // draw, so the entry is the first Binomial(m, 1/2) draw of the seed.
    const nlohmann::json vectors = load_vectors("binomial.json");
    const double inf = std::numeric_limits<double>::infinity();
    int checked = 0;
    for (const auto& c : vectors["cases"]) {
        // The pattern is that of 0.5, compared as text so that only exactly even odds are taken.
        if (c["p"]["bits"].get<std::string>() != "3fe0000000000000" || !c.contains("values")) continue;
        const u64 n = c["n"].get<u64>();
        // The count becomes a signed supply, so it has to fit in i64, and a zero supply would give
        // no row.
        if (n == 0 || n > static_cast<u64>(kMax)) continue;
        const auto m = static_cast<i64>(n);
        const u64 seed = c["seed"].get<u64>();
        // With K = 2 there is one step and one binomial draw, so only the first value of the list
        // applies; m - x is left for the second commodity.
        const i64 x = static_cast<i64>(c["values"][0].get<u64>());
        SCOPED_TRACE("m=" + std::to_string(m) + " seed=" + std::to_string(seed));
        EXPECT_EQ(rows_of(split_beta_binomial({{1, m}}, 2, inf, seed)), (Rows{{1, {x, m - x}}}));
        ++checked;
    }
    EXPECT_GT(checked, 0);
    // So large that c * r overflows: the same limiting share.
    const SupplyMap supplies = random_supplies(40, 500, true, 5);
    const Partition limit = split_beta_binomial(supplies, 4, inf, 8);
    expect_partition_guarantees(limit, supplies, 4, false);
    // With K = 4 the factor r is 3, 2, then 1. The first two products overflow to infinity; the
    // last stays at 1e308, but there the sum of the two Beta parameters overflows. None of the
    // steps consumes a Beta draw, so both runs see the same stream.
    EXPECT_EQ(rows_of(split_beta_binomial(supplies, 4, 1e308, 8)), rows_of(limit));
}

// The magnitude 2^63 fits in u64 but not in i64, so the counts have to be turned negative without
// passing through a positive i64 of that size. With K = 1 the single entry is INT64_MIN itself.
TEST(SplitBetaBinomial, MostNegativeSupplyIsSplitExactly) {
    const SupplyMap supplies = {{1, kMin}};
    for (const u64 k : {1u, 2u, 5u}) {
        const Partition partition = split_beta_binomial(supplies, k, 3.0, 42);
        expect_partition_guarantees(partition, supplies, k, false);
    }
}

// ---------------------------------------------------------------------------
// Balancing pass.

// The pass exactly as its steps read, slow and plain: the optimised pass
// must reproduce every move, every cursor position and every draw of it.
void literal_balance(Partition& partition, const SupplyMap& supplies, u64 k, SeededGenerator* rng) {
    std::vector<i64> totals(k, 0);
    // Column sums over all rows; from here on they are kept up to date move by move.
    for (u64 j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < partition.size(); ++i) totals[j] += partition.row(i)[j];
    }
    const std::size_t n = partition.size();
    // Both cursors live across sweeps, so each sweep goes on where the last one stopped instead of
    // favouring the first node or commodity.
    std::size_t node_cursor = 0, deficit_cursor = 0;
    while (true) {
        // Rebuilt before each sweep, in ascending order of commodity, and left alone during it. A
        // deficit commodity whose total reaches zero in mid-sweep can therefore still receive
        // units and turn up as a surplus next time.
        std::vector<std::size_t> surplus, deficit;
        for (std::size_t j = 0; j < k; ++j) {
            if (totals[j] > 0) surplus.push_back(j);
            if (totals[j] < 0) deficit.push_back(j);
        }
        // Tested before the draw below, so the sweep that does not happen consumes nothing from
        // the generator.
        if (surplus.empty() || deficit.empty()) return;
        // With a generator a draw is made for each sweep, even when only one surplus commodity is
        // left; without one the lowest index is taken.
        const std::size_t src = rng ? surplus[rng->uniform_index(surplus.size())] : surplus[0];
        // The cursor is a position in the list, not a commodity, and the list may have become
        // shorter. It then restarts at 0 rather than wrapping: position 4 in a list of 3 becomes
        // 0, not 1.
        if (deficit_cursor >= deficit.size()) deficit_cursor = 0;
        for (std::size_t visit = 0; visit < n; ++visit) {
            // Looked up before the row is touched, and needed for every node visited, even one
            // that moves nothing.
            const i64 s = *find_supply(supplies, partition.keys[node_cursor]);
            auto v = partition.row(node_cursor);
            // Moves one unit inside a row, so the row still sums to its supply. The conditions at
            // the two calls keep the signs: a positive row gives away a unit it has, and a
            // negative row raises only an entry below zero.
            auto move = [&](std::size_t dst) {
                v[src] -= 1;
                v[dst] += 1;
                totals[src] -= 1;
                totals[dst] += 1;
            };
            // A positive node can add to any commodity, so it takes the next deficit without
            // searching. If it has no unit of src, the deficit cursor stays where it is.
            if (s > 0 && v[src] > 0) {
                const std::size_t dst = deficit[deficit_cursor];
                deficit_cursor = (deficit_cursor + 1) % deficit.size();
                move(dst);
            } else if (s < 0) {
                // A negative node needs a deficit commodity in which it has a negative entry. The
                // cursor also advances past those that do not fit; after a full round without
                // success it is back where it began.
                for (std::size_t tried = 0; tried < deficit.size(); ++tried) {
                    const std::size_t dst = deficit[deficit_cursor];
                    deficit_cursor = (deficit_cursor + 1) % deficit.size();
                    if (v[dst] < 0) {
                        move(dst);
                        break;
                    }
                }
            }
            // Advanced before the test below, so that the next sweep starts at the following node
            // even when this one ends early.
            node_cursor = (node_cursor + 1) % n;
            // Ends the sweep as soon as src is used up, which keeps its total from falling below
            // zero.
            if (totals[src] == 0) break;
        }
    }
}

// A random row of k entries with the sign of s summing to s, often lopsided
// so that the pass has many units to move.
Rows random_rows(const SupplyMap& supplies, u64 k, std::mt19937_64& engine) {
    Rows rows;
    for (const auto& [node, s] : supplies) {
        std::vector<i64> row(k, 0);
        const i64 sign = s < 0 ? -1 : 1;
        // Chosen once per row; about two thirds of the units go straight to it and the rest are
        // spread at random, which makes the lopsided columns.
        const u64 favourite = engine() % k;
        // Places the amount one unit at a time, so the time grows with the supply, and s must not
        // be INT64_MIN, whose std::abs overflows.
        for (i64 unit = 0; unit < std::abs(s); ++unit) {
            const u64 j = (engine() % 3 == 0) ? engine() % k : favourite;
            row[j] += sign;
        }
        rows[node] = row;
    }
    return rows;
}

// Units moved by the pass: each move shifts one unit out of one entry.
i64 units_moved(const Rows& before, const Rows& after) {
    // From [5, 0] to [3, 2] the entries change by 2 + 2, which is two units moved. Moves that
    // cancel each other do not show, so the result is a lower bound on the moves made.
    i64 changed = 0;
    for (const auto& [node, row] : before) {
        for (std::size_t j = 0; j < row.size(); ++j) changed += std::abs(after.at(node)[j] - row[j]);
    }
    return changed / 2;
}

// Describes a family of random inputs: every K in ks is used, while the number of nodes and the
// bound on the amounts are drawn from 1 up to their maxima for each repeat.
struct BalanceShape {
    std::vector<u64> ks;
    std::size_t max_nodes;
    i64 max_amount;
    int repeats;
};

TEST(BalanceCommodityTotals, ReproducesEveryStepOfTheLiteralPass) {
    // Many nodes with few units, and few nodes with many units over many
    // commodities: there the pass makes thousands of short sweeps, and the
    // lists it keeps must follow every commodity that crosses zero.
    const std::vector<BalanceShape> shapes = {
        {{2, 3, 5, 9, 40}, 120, 60, 4},
        {{300, 1000}, 4, 20000, 2},
    };
    // One engine feeds all the instances in turn, so adding or reordering shapes changes every
    // input after that point.
    std::mt19937_64 engine(2024);
    int instances = 0;
    std::vector<i64> moved(shapes.size(), 0);
    for (const BalanceShape& shape : shapes) {
        for (const u64 k : shape.ks) {
            for (const bool balanced : {true, false}) {
                for (const bool with_rng : {false, true}) {
                    for (int repeat = 0; repeat < shape.repeats; ++repeat) {
                        // A balanced instance has one node more than this, the one that absorbs
                        // the sum.
                        const std::size_t nodes = 1 + engine() % shape.max_nodes;
                        const SupplyMap supplies = random_supplies(
                            nodes, 1 + static_cast<i64>(engine() % shape.max_amount), balanced, engine());
                        const Rows start = random_rows(supplies, k, engine);
                        Partition expected = partition_of(start);
                        Partition actual = partition_of(start);
                        // Equal seeds for the two passes, varied with the repeat and K. Separate
                        // generators are needed because each pass advances its own.
                        SeededGenerator expected_rng(repeat + 7 * k);
                        SeededGenerator actual_rng(repeat + 7 * k);
                        literal_balance(expected, supplies, k, with_rng ? &expected_rng : nullptr);
                        balance_commodity_totals(actual, supplies, k, with_rng ? &actual_rng : nullptr);
                        SCOPED_TRACE("K=" + std::to_string(k) + " nodes=" + std::to_string(nodes) +
                                     (with_rng ? " with generator" : " without generator"));
                        ASSERT_EQ(rows_of(actual), rows_of(expected));
                        // Equal rows could still hide a different number of draws; the next raw
                        // value shows whether both streams stand at the same place. Without a
                        // generator neither has moved and this holds trivially.
                        ASSERT_EQ(actual_rng.next_u64(), expected_rng.next_u64()) << "draws consumed";
                        // The pointer difference is the index of the shape; it works only because
                        // the loop variable is a reference into the vector.
                        moved[&shape - shapes.data()] += units_moved(start, rows_of(actual));
                        ++instances;
                    }
                }
            }
        }
    }
    // The first shape gives 5 * 2 * 2 * 4 = 80 instances and the second 2 * 2 * 2 * 2 = 16. Update
    // the number when the shapes change.
    EXPECT_EQ(instances, 96);
    // A sweep moves at most one unit per node: the few-node shape must have
    // made thousands of sweeps.
    EXPECT_GT(moved[1], 10000);
}

TEST(BalanceCommodityTotals, Failures) {
    // A node without a supply fails once a sweep reaches it...
    Partition unknown = partition_of({{1, {0, -1}}, {2, {1, 0}}});
    // The totals are [1, -1], so a sweep runs and starts at node 1, which the supplies do not
    // list.
    EXPECT_EQ(internal_error_of([&] {
                  balance_commodity_totals(unknown, {{2, 1}}, 2, nullptr);
              }),
              "no entry found for key");
    // ...but not when no sweep runs.
    Partition balanced = partition_of({{1, {1, 1}}, {2, {-1, -1}}});
    // Both totals are zero, so the pass returns before looking up any supply, and an empty supply
    // map does no harm.
    EXPECT_NO_THROW(balance_commodity_totals(balanced, {}, 2, nullptr));
    // A row shorter than K.
    Partition short_row = partition_of({{1, {3, 0}}, {2, {-3}}});
    // Row 2 has no entry for commodity 1, which must be reported as a failure instead of being
    // read past the end of the row.
    EXPECT_EQ(internal_error_of([&] {
                  balance_commodity_totals(short_row, {{1, 3}, {2, -3}}, 2, nullptr);
              }),
              "index out of bounds: the len is 1 but the index is 1");
}

TEST(BalanceCommodityTotals, StopsWhenNoDeficitRemains) {
    // Supplies summing to +2, totals [4, -2]: one sweep moves a unit at each
    // node, which leaves totals [2, 0] and ends the pass with a surplus left.
    Partition partition = partition_of({{1, {4, 0}}, {2, {0, -2}}});
    // Node 1 gives a unit of commodity 0 to commodity 1, making the totals [3, -1]; node 2 then
    // shifts one unit of its own in the same way, making them [2, 0].
    balance_commodity_totals(partition, {{1, 4}, {2, -2}}, 2, nullptr);
    EXPECT_EQ(rows_of(partition), (Rows{{1, {3, 1}}, {2, {-1, -1}}}));
}

TEST(BalanceCommodityTotals, PollsTheCancelCheck) {
    // Two nodes and a long way to go: every sweep moves at most two units.
    const i64 m = 40000;
    // The totals start at [40000, -40000] and fall by at most two a sweep, so at least 20000
    // sweeps are needed, which leaves room for a second poll.
    Partition partition = partition_of({{1, {m, 0}}, {2, {0, -m}}});
    int polls = 0;
    // Lets the first poll pass and stops at the second, which shows that the pass keeps polling
    // while it runs and not only when it starts.
    CancelCheck cancel{[](void* context, bool) { return ++*static_cast<int*>(context) >= 2; }, &polls};
    EXPECT_THROW(balance_commodity_totals(partition, {{1, m}, {2, -m}}, 2, nullptr, cancel), Cancelled);
    EXPECT_EQ(polls, 2);
}

}  // namespace
}  // namespace quendix
