// What the reference vectors do not reach: the block function's code paths
// against each other (block counts, counters that carry into the high word),
// empty ranges, bounds over many ranges, and the samplers' moments away from
// the vector grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "base/internal_error.h"
#include "internal_errors.h"
#include "random/beta.h"
#include "random/binomial.h"
#include "random/seeded_generator.h"

namespace quendix {
namespace {

using testing::internal_error_of;

constexpr std::array<std::uint32_t, 8> kKey = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                               0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};

// The vector paths compute 4, 8 or 16 blocks side by side, each with its own
// counter, and transpose on the way out; the scalar path is the plain
// definition. Paths this CPU lacks fall back and are compared all the same.
TEST(ChaCha12Blocks, EveryPathGivesTheSameStream) {
    const std::uint64_t counters[] = {0, 5, 0xfffffffdull, 0x1fffffffaull, 0xfffffffffffffff3ull};
    const ChachaPath paths[] = {ChachaPath::Best, ChachaPath::Avx512, ChachaPath::Avx2, ChachaPath::Baseline};
    for (const std::uint64_t counter : counters) {
        for (std::size_t blocks = 1; blocks <= 37; ++blocks) {
            std::vector<std::uint32_t> expected(16 * blocks);
            chacha12_blocks_on(ChachaPath::Scalar, kKey, counter, expected.data(), blocks);
            for (const ChachaPath path : paths) {
                SCOPED_TRACE("counter " + std::to_string(counter) + ", " + std::to_string(blocks) +
                             " blocks, path " + std::to_string(static_cast<int>(path)));
                std::vector<std::uint32_t> got(16 * blocks);
                chacha12_blocks_on(path, kKey, counter, got.data(), blocks);
                EXPECT_EQ(got, expected);
            }
        }
    }
    std::array<std::uint32_t, 16> dispatched{}, best{};
    chacha12_blocks(kKey, 3, dispatched.data(), 1);
    chacha12_blocks_on(ChachaPath::Best, kKey, 3, best.data(), 1);
    EXPECT_EQ(dispatched, best);
}

TEST(ChaCha12Blocks, CounterOccupiesBothWords) {
    // Blocks 2^32 apart differ only in word 13 of the input, so any mix-up of
    // the counter's halves makes two of these equal.
    std::array<std::uint32_t, 16> low{}, high{}, both{};
    chacha12_blocks(kKey, 1, low.data(), 1);
    chacha12_blocks(kKey, 1ull << 32, high.data(), 1);
    chacha12_blocks(kKey, (1ull << 32) + 1, both.data(), 1);
    EXPECT_NE(low, high);
    EXPECT_NE(low, both);
    EXPECT_NE(high, both);
}

TEST(SeededGenerator, EmptyRangesFailBeforeDrawing) {
    SeededGenerator rng(9);
    EXPECT_EQ(internal_error_of([&] { rng.uniform_index(0); }), "cannot sample empty range");
    EXPECT_EQ(internal_error_of([&] { rng.uniform_int_inclusive(5, 4); }), "cannot sample empty range");
    EXPECT_EQ(internal_error_of([&] {
                  rng.uniform_int_inclusive(std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::min());
              }),
              "cannot sample empty range");
    EXPECT_EQ(rng.next_u64(), SeededGenerator(9).next_u64());
}

// The bulk read takes whole values straight from the buffer: it must give
// what one value at a time gives, from an odd word, across refills, and
// leave the stream where the single reads leave it.
TEST(SeededGenerator, UnitDoublesInBulkEqualOneAtATime) {
    for (const std::size_t skip : {0u, 1u, 2u, 127u}) {
        for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 130u, 1000u}) {
            SCOPED_TRACE("skip " + std::to_string(skip) + ", count " + std::to_string(count));
            SeededGenerator bulk(7), single(7);
            for (std::size_t i = 0; i < skip; ++i) EXPECT_EQ(bulk.next_u32(), single.next_u32());
            std::vector<double> got(count);
            bulk.next_unit_doubles(got.data(), count);
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(got[i], single.next_unit_double()) << i;
            EXPECT_EQ(bulk.next_u32(), single.next_u32());
        }
    }
}

TEST(SeededGenerator, DrawsStayInTheirRanges) {
    SeededGenerator rng(2024);
    SeededGenerator sizes(7);
    for (int i = 0; i < 20000; ++i) {
        // Sizes of every magnitude, both paths of uniform_index.
        const std::uint64_t n = (sizes.next_u64() >> (sizes.next_u32() % 64)) | 1;
        ASSERT_LT(rng.uniform_index(n), n);
        const auto lo = static_cast<std::int64_t>(sizes.next_u64()) >> (sizes.next_u32() % 64);
        const auto width = static_cast<std::int64_t>(sizes.next_u64() >> (1 + sizes.next_u32() % 63));
        const std::int64_t hi = lo > std::numeric_limits<std::int64_t>::max() - width ? lo : lo + width;
        const std::int64_t x = rng.uniform_int_inclusive(lo, hi);
        ASSERT_GE(x, lo);
        ASSERT_LE(x, hi);
        const double open = rng.next_open_unit_double();
        ASSERT_GT(open, 0.0);
        ASSERT_LT(open, 1.0);
        const double unit = rng.next_unit_double();
        ASSERT_GE(unit, 0.0);
        ASSERT_LT(unit, 1.0);
    }
}

TEST(SeededGenerator, SmallRangesAreEvenlyHit) {
    SeededGenerator rng(11);
    std::array<int, 6> counts{};
    for (int i = 0; i < 60000; ++i) ++counts[static_cast<std::size_t>(rng.uniform_int_inclusive(-3, 2) + 3)];
    for (const int c : counts) EXPECT_NEAR(c, 10000, 400);
}

template <class T>
T created(std::variant<T, const char*> v) {
    return std::get<T>(std::move(v));
}

struct Moments {
    double mean = 0, variance = 0;
};

template <class Draw>
Moments moments(int count, Draw draw) {
    double sum = 0, sum_sq = 0;
    for (int i = 0; i < count; ++i) {
        const double x = draw();
        sum += x;
        sum_sq += x * x;
    }
    const double mean = sum / count;
    return {mean, sum_sq / count - mean * mean};
}

// Mean and variance within a few standard errors, on both of Cheng's
// algorithms and with either parameter the smaller (which decides whether
// the result is W/(b+W) or its complement).
TEST(BetaSampler, MomentsMatchTheDistribution) {
    const std::pair<double, double> params[] = {{0.3, 0.7}, {0.7, 0.3}, {0.5, 4.0},   {4.0, 0.5},
                                                {2.0, 5.0}, {5.0, 2.0}, {30.0, 90.0}, {1.0, 1.0}};
    SeededGenerator rng(5);
    for (const auto& [a, b] : params) {
        SCOPED_TRACE("Beta(" + std::to_string(a) + ", " + std::to_string(b) + ")");
        const BetaSampler sampler = created(BetaSampler::create(a, b));
        const Moments m = moments(40000, [&] { return sampler.sample(rng); });
        const double mean = a / (a + b);
        const double variance = a * b / ((a + b) * (a + b) * (a + b + 1));
        EXPECT_NEAR(m.mean, mean, 5 * std::sqrt(variance / 40000));
        EXPECT_NEAR(m.variance, variance, 0.05 * variance);
    }
}

TEST(BetaSampler, OverflowingParametersGiveTheMeanWithoutADraw) {
    SeededGenerator rng(3);
    EXPECT_EQ(created(BetaSampler::create(1e308, 1e308)).sample(rng), 0.5);
    EXPECT_NEAR(created(BetaSampler::create(1e200, 3e200)).sample(rng), 0.25, 1e-15);
    EXPECT_NEAR(created(BetaSampler::create(3e200, 1e200)).sample(rng), 0.75, 1e-15);
    EXPECT_EQ(rng.next_u64(), SeededGenerator(3).next_u64());
}

// Each method of the binomial sampler, mirrored and not.
TEST(BinomialSampler, MomentsMatchTheDistribution) {
    const std::pair<std::uint64_t, double> params[] = {
        {40, 0.1},            // inversion
        {40, 0.9},            // inversion, mirrored
        {1000000, 0.3},       // BTPE
        {1000000, 0.7},       // BTPE, mirrored
        {200, 0.5},           // BTPE at the symmetric point
        {1ull << 60, 5e-18},  // Poisson: 1 - p rounds to 1
    };
    SeededGenerator rng(17);
    for (const auto& [n, p] : params) {
        SCOPED_TRACE("Binomial(" + std::to_string(n) + ", " + std::to_string(p) + ")");
        const BinomialSampler sampler = created(BinomialSampler::create(n, p));
        const Moments m = moments(40000, [&] { return static_cast<double>(sampler.sample(rng)); });
        const double mean = static_cast<double>(n) * p;
        const double variance = mean * (1 - p);
        EXPECT_NEAR(m.mean, mean, 5 * std::sqrt(variance / 40000));
        EXPECT_NEAR(m.variance, variance, 0.05 * variance);
    }
}

}  // namespace
}  // namespace quendix
