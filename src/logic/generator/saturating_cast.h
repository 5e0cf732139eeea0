// Doubles to 64-bit integers by saturating truncation: NaN gives 0, values
// beyond the range clamp to its ends, the rest truncate toward zero. Every
// comparison comes before the cast, so no out-of-range cast is ever made.
#pragma once

#include <limits>

#include "utils/list_map.h"

namespace quendix {

inline i64 saturate_to_i64(double x) {
    constexpr double two_pow_63 = 9223372036854775808.0;
    if (x != x) return 0;
    if (x >= two_pow_63) return std::numeric_limits<i64>::max();
    if (x <= -two_pow_63) return std::numeric_limits<i64>::min();
    return static_cast<i64>(x);
}

inline u64 saturate_to_u64(double x) {
    constexpr double two_pow_64 = 18446744073709551616.0;
    if (!(x > 0.0)) return 0;  // NaN too
    if (x >= two_pow_64) return std::numeric_limits<u64>::max();
    return static_cast<u64>(x);
}

}  // namespace quendix
