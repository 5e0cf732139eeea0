// Integer arithmetic that every build does the same way: two's-complement
// wrap-around without signed overflow, unsigned sums and products that
// saturate, and doubles to 64-bit integers by saturating truncation (NaN
// gives 0, values beyond the range clamp to its ends, the rest truncate
// toward zero). Every comparison comes before the cast, so no out-of-range
// cast is ever made.
#pragma once

#include <limits>

#include "base/core_types.h"

namespace quendix {

constexpr i64 wrapping_add(i64 a, i64 b) {
    return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b));
}
constexpr i64 wrapping_sub(i64 a, i64 b) {
    return static_cast<i64>(static_cast<u64>(a) - static_cast<u64>(b));
}
constexpr i64 wrapping_abs(i64 a) { return a < 0 ? wrapping_sub(0, a) : a; }

// |s| as an unsigned value; exact for every s, INT64_MIN included (2^63).
constexpr u64 magnitude(i64 s) { return s < 0 ? u64{0} - static_cast<u64>(s) : static_cast<u64>(s); }

// The amount of `units` with the given sign. A magnitude taken from an i64
// is at most 2^63 when negative and at most 2^63 - 1 when positive, so the
// result is exact for those (C++20 conversion is modular).
constexpr i64 signed_amount(u64 units, bool negative) {
    return negative ? static_cast<i64>(u64{0} - units) : static_cast<i64>(units);
}

// Unsigned sums and products that stop at the largest value instead of
// wrapping: counts from a file that may claim anything.
constexpr u64 saturating_add(u64 a, u64 b) {
    const u64 sum = a + b;
    return sum < a ? std::numeric_limits<u64>::max() : sum;
}
constexpr u64 saturating_multiply(u64 a, u64 b) {
    return (b != 0 && a > std::numeric_limits<u64>::max() / b) ? std::numeric_limits<u64>::max() : a * b;
}

inline constexpr double kTwoPow63 = 9223372036854775808.0;
inline constexpr double kTwoPow64 = 18446744073709551616.0;

inline i64 saturate_to_i64(double x) {
    if (x != x) return 0;
    if (x >= kTwoPow63) return std::numeric_limits<i64>::max();
    if (x <= -kTwoPow63) return std::numeric_limits<i64>::min();
    return static_cast<i64>(x);
}

inline u64 saturate_to_u64(double x) {
    if (!(x > 0.0)) return 0;  // NaN too
    if (x >= kTwoPow64) return std::numeric_limits<u64>::max();
    return static_cast<u64>(x);
}

// saturate_to_i64(std::ceil(x)) in fewer steps: inside the range, the
// truncation is the ceiling already for x <= 0 and one short of it for a
// positive non-integer. Below 2^63 a double is at most 2^63 - 1024, so the
// ceiling never leaves the range.
inline i64 ceil_saturate_to_i64(double x) {
    if (!(x > -kTwoPow63)) return x != x ? 0 : std::numeric_limits<i64>::min();
    if (!(x < kTwoPow63)) return std::numeric_limits<i64>::max();
    const auto truncated = static_cast<i64>(x);
    return truncated + (static_cast<double>(truncated) < x ? 1 : 0);
}

}  // namespace quendix
