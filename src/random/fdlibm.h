// log and exp after the classic fdlibm routines (e_log.c, e_exp.c). Every
// step is plain IEEE double arithmetic on values split into their high and
// low 32-bit words, so the results do not depend on the C library or the
// platform. exp gives the same bits as Java's StrictMath.exp; log uses the
// same reduction and polynomial but the single-sum assembly of the later BSD
// versions (see below), which the recorded sampler draws depend on.
//
// Defined here, inline: a beta draw takes two to four of them, and inlining
// them (with the generator's double draws) took 7% off the CPU time of the
// beta-binomial split. Inlining changes no rounding: every operation is
// written out, and the build contracts none into a fused multiply-add.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace quendix {
namespace fdlibm_detail {

inline std::int32_t high_word(double x) {
    return static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
}

inline std::uint32_t low_word(double x) {
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x));
}

inline double with_high_word(double x, std::uint32_t high) {
    const std::uint64_t low = std::bit_cast<std::uint64_t>(x) & 0xffffffffu;
    return std::bit_cast<double>((static_cast<std::uint64_t>(high) << 32) | low);
}

constexpr double ln2_hi = 6.93147180369123816490e-01;  // 0x3fe62e42fee00000
constexpr double ln2_lo = 1.90821492927058770002e-10;  // 0x3dea39ef35793c76

}  // namespace fdlibm_detail

inline double portable_log(double x) {
    using namespace fdlibm_detail;
    constexpr double lg1 = 6.666666666666735130e-01;
    constexpr double lg2 = 3.999999999940941908e-01;
    constexpr double lg3 = 2.857142874366239149e-01;
    constexpr double lg4 = 2.222219843214978396e-01;
    constexpr double lg5 = 1.818357216161805012e-01;
    constexpr double lg6 = 1.531383769920937332e-01;
    constexpr double lg7 = 1.479819860511658591e-01;

    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    std::uint32_t hx = static_cast<std::uint32_t>(bits >> 32);
    int k = 0;
    if (hx < 0x00100000 || (hx >> 31) != 0) {  // zero, negative or subnormal
        if ((bits << 1) == 0) return -std::numeric_limits<double>::infinity();
        if ((hx >> 31) != 0) return std::numeric_limits<double>::quiet_NaN();
        k -= 54;
        x *= 0x1p54;
        bits = std::bit_cast<std::uint64_t>(x);
        hx = static_cast<std::uint32_t>(bits >> 32);
    } else if (hx >= 0x7ff00000) {
        return x;  // +inf or NaN
    } else if (hx == 0x3ff00000 && (bits << 32) == 0) {
        return 0.0;
    }

    // x = 2^k * (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)): offsetting the high
    // word by the distance from 1.0 to sqrt(2)/2 makes the exponent field carry
    // exactly when the mantissa passes sqrt(2).
    hx += 0x3ff00000 - 0x3fe6a09e;
    k += static_cast<int>(hx >> 20) - 0x3ff;
    hx = (hx & 0x000fffff) + 0x3fe6a09e;
    x = std::bit_cast<double>((static_cast<std::uint64_t>(hx) << 32) | (bits & 0xffffffffu));

    // log(1+f) = f - hfsq + s*(hfsq+R) with s = f/(2+f) and R the minimax
    // polynomial in s^2. The terms are summed in a single expression, smallest
    // first; the draws recorded for the samplers were made with this grouping,
    // which rounds differently from e_log.c's per-range branches in a few ulp.
    const double f = x - 1.0;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (lg2 + w * (lg4 + w * lg6));
    const double t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
    const double r = t2 + t1;
    const double dk = k;
    return s * (hfsq + r) + dk * ln2_lo - hfsq + f + dk * ln2_hi;
}

inline double portable_exp(double x) {
    using namespace fdlibm_detail;
    constexpr double huge = 1.0e+300;
    constexpr double twom1000 = 9.33263618503218878990e-302;  // 2^-1000
    constexpr double o_threshold = 7.09782712893383973096e+02;
    constexpr double u_threshold = -7.45133219101941108420e+02;
    constexpr double invln2 = 1.44269504088896338700e+00;
    constexpr double p1 = 1.66666666666666019037e-01;
    constexpr double p2 = -2.77777777770155933842e-03;
    constexpr double p3 = 6.61375632143793436117e-05;
    constexpr double p4 = -1.65339022054652515390e-06;
    constexpr double p5 = 4.13813679705723846039e-08;

    const std::uint32_t hx_signed = static_cast<std::uint32_t>(high_word(x));
    const int xsb = static_cast<int>(hx_signed >> 31);
    const std::uint32_t hx = hx_signed & 0x7fffffff;

    if (hx >= 0x40862E42) {  // |x| >= 709.78..., or not finite
        if (hx >= 0x7ff00000) {
            if (((hx & 0xfffff) | low_word(x)) != 0) return x + x;  // NaN
            return xsb == 0 ? x : 0.0;
        }
        if (x > o_threshold) return huge * huge;
        if (x < u_threshold) return twom1000 * twom1000;
    }

    // Reduce to x = k*ln2 + r with |r| <= ln2/2, r carried as hi - lo.
    double hi = 0.0, lo = 0.0;
    int k = 0;
    if (hx > 0x3fd62e42) {
        if (hx < 0x3FF0A2B2) {  // |x| < 1.5 ln2: k is +-1
            hi = xsb == 0 ? x - ln2_hi : x + ln2_hi;
            lo = xsb == 0 ? ln2_lo : -ln2_lo;
            k = 1 - xsb - xsb;
        } else {
            k = static_cast<int>(invln2 * x + (xsb == 0 ? 0.5 : -0.5));
            const double t = k;
            hi = x - t * ln2_hi;  // exact: ln2_hi has trailing zero bits
            lo = t * ln2_lo;
        }
        x = hi - lo;
    } else if (hx < 0x3e300000) {  // |x| < 2^-28
        return 1.0 + x;
    }

    const double t = x * x;
    const double c = x - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
    if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
    const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    // Scale by 2^k through the exponent field; below -1021 the result is
    // subnormal, so scale in two steps to round only once.
    const std::uint32_t hy = static_cast<std::uint32_t>(high_word(y));
    if (k >= -1021) return with_high_word(y, hy + (static_cast<std::uint32_t>(k) << 20));
    return with_high_word(y, hy + (static_cast<std::uint32_t>(k + 1000) << 20)) * twom1000;
}

}  // namespace quendix
