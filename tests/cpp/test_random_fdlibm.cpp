// portable_exp and portable_log against values from Java's StrictMath (the
// fdlibm reference), their special cases and range limits, and a sweep that
// holds them within one ulp of the C library.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "random/fdlibm.h"

namespace quendix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

struct Known {
    std::uint64_t x;
    std::uint64_t result;
};

// StrictMath.exp: both sides of every branch point of the reduction, the
// overflow and underflow thresholds, and gradual underflow.
constexpr Known kExp[] = {
    {0x0000000000000000, 0x3ff0000000000000},  // 0
    {0x8000000000000000, 0x3ff0000000000000},  // -0
    {0x3ff0000000000000, 0x4005bf0a8b14576a},  // 1
    {0xbff0000000000000, 0x3fd78b56362cef38},  // -1
    {0x3fe0000000000000, 0x3ffa61298e1e069c},  // 0.5
    {0x3e20000000000000, 0x3ff0000000800000},  // 2^-29: tiny-argument shortcut
    {0xbe20000000000000, 0x3fefffffff000000},  // -2^-29
    {0x3fd62e42fefa39ef, 0x3ff6a09e667f3bcc},  // just below ln2/2: no reduction
    {0x3fd62e42fefa39f0, 0x3ff6a09e667f3bcd},  // just above: k = 1
    {0x3ff0a2b23f3bab73, 0x4006a09e667f3bcc},  // just below 1.5 ln2
    {0x3ff0a2b23f3bab74, 0x4006a09e667f3bce},  // just above: k from the product
    {0x4024000000000000, 0x40d5829dcf950560},  // 10
    {0x4059000000000000, 0x48f3494a9b171bf5},  // 100
    {0xc059000000000000, 0x36ea8c1f14e2af5d},  // -100
    {0x4085e00000000000, 0x7f0d945df4f8ec8e},  // 700
    {0x40862e42fefa39ef, 0x7fefffffffffff2a},  // the overflow threshold itself
    {0x40862e42fefa39f0, 0x7ff0000000000000},  // one ulp above: inf
    {0xc0874910d52d3051, 0x0000000000000001},  // the underflow threshold: smallest subnormal
    {0xc0874910d52d3052, 0x0000000000000000},  // one ulp below: 0
    {0xc086240000000000, 0x000e6cf6d08897ac},  // -708.5: subnormal result
    {0xc086820000000000, 0x000000077564144f},  // -720.25
    {0xc08f400000000000, 0x0000000000000000},  // -1000
    {0x01a56e1fc2f8f359, 0x3ff0000000000000},  // 1e-300
    {0x7ff0000000000000, 0x7ff0000000000000},  // inf
    {0xfff0000000000000, 0x0000000000000000},  // -inf
};

// StrictMath.log where its per-range branches and our single-sum assembly
// agree: exact cases, both sides of sqrt(2), the tiny-|f| range, subnormals
// and the ends of the double range.
constexpr Known kLog[] = {
    {0x3ff0000000000000, 0x0000000000000000},  // 1
    {0x4000000000000000, 0x3fe62e42fefa39ef},  // 2
    {0x4024000000000000, 0x40026bb1bbb55516},  // 10
    {0x3fe0000000000000, 0xbfe62e42fefa39ef},  // 0.5
    {0x4005bf0a8b145769, 0x3ff0000000000000},  // e
    {0x4008000000000000, 0x3ff193ea7aad030a},  // 3
    {0x3fe8000000000000, 0xbfd269621134db92},  // 0.75
    {0x3ff0000000400000, 0x3e0fffffffc00000},  // 1 + 2^-30
    {0x3fefffffff800000, 0xbe10000000200000},  // 1 - 2^-30
    {0x3ff6a09e667f3bcd, 0x3fd62e42fefa39f0},  // sqrt(2)
    {0x3fe6a09e667f3bcd, 0xbfd62e42fefa39ee},  // sqrt(2)/2
    {0x0000000000000001, 0xc0874385446d71c3},  // smallest subnormal
    {0x0000000000004000, 0xc086f5e359f105f9},  // a subnormal
    {0x0010000000000000, 0xc086232bdd7abcd2},  // smallest normal
    {0x7fefffffffffffff, 0x40862e42fefa39ef},  // largest double
    {0x7e37e43c8800759c, 0x4085963447f87fb5},  // 1e300
    {0x01a56e1fc2f8f359, 0xc085963447f87fb5},  // 1e-300
    {0x40c81cd6c8b43958, 0x4022d79559791e31},  // 12345.678
};

TEST(PortableExp, MatchesStrictMath) {
    for (const Known& k : kExp) {
        SCOPED_TRACE(from_bits(k.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(portable_exp(from_bits(k.x))), k.result);
    }
    EXPECT_TRUE(std::isnan(portable_exp(std::numeric_limits<double>::quiet_NaN())));
}

TEST(PortableLog, MatchesStrictMath) {
    for (const Known& k : kLog) {
        SCOPED_TRACE(from_bits(k.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(portable_log(from_bits(k.x))), k.result);
    }
}

TEST(PortableLog, SpecialCases) {
    EXPECT_EQ(portable_log(0.0), -kInf);
    EXPECT_EQ(portable_log(-0.0), -kInf);
    EXPECT_EQ(portable_log(kInf), kInf);
    EXPECT_TRUE(std::isnan(portable_log(-1.0)));
    EXPECT_TRUE(std::isnan(portable_log(-std::numeric_limits<double>::denorm_min())));
    EXPECT_TRUE(std::isnan(portable_log(-kInf)));
    EXPECT_TRUE(std::isnan(portable_log(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(std::signbit(portable_log(1.0)));
}

double ulp_distance(double a, double b) {
    if (a == b) return 0;
    return std::abs(a - b) / std::abs(std::nextafter(b, kInf) - b);
}

// A wrong constant or a slipped term shows up as errors far beyond one ulp
// somewhere in these ranges; fdlibm and the C library each stay within one.
TEST(PortableMath, WithinOneUlpOfTheCLibrary) {
    std::mt19937_64 bits(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worst_log = 0, worst_exp = 0;
    for (int i = 0; i < 200000; ++i) {
        // Log over every binade, normal and subnormal; exp over its finite range.
        const double x = std::ldexp(1.0 + unit(bits), static_cast<int>(bits() % 2098) - 1074);
        if (x > 0 && std::isfinite(x))
            worst_log = std::max(worst_log, ulp_distance(portable_log(x), std::log(x)));
        const double y = -745.0 + unit(bits) * (709.7 + 745.0);
        const double ey = std::exp(y);
        if (ey >= std::numeric_limits<double>::min())
            worst_exp = std::max(worst_exp, ulp_distance(portable_exp(y), ey));
        const double small = (unit(bits) - 0.5) * 2.0;  // the primary range and around it
        worst_exp = std::max(worst_exp, ulp_distance(portable_exp(small), std::exp(small)));
        worst_log =
            std::max(worst_log, ulp_distance(portable_log(1.0 + small * 0.3), std::log(1.0 + small * 0.3)));
    }
    EXPECT_LE(worst_log, 1.0);
    EXPECT_LE(worst_exp, 1.0);
}

}  // namespace
}  // namespace quendix
