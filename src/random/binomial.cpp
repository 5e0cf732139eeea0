// Binomial variates. Small means use inversion (BINV), or, when p is too
// small for 1 - p to differ from 1, Knuth's Poisson method; larger means use
// BTPE from Kachitvichyanukul & Schmeiser (1988), "Binomial random variate
// generation". The integer arithmetic of BTPE is 64-bit signed with
// saturating float conversion and wrap-around, so that n near 2^64 behaves the
// same on every build.
#include "random/binomial.h"

#include <cmath>
#include <cstdlib>

#include "base/int_arith.h"
#include "random/fdlibm.h"

namespace quendix {
namespace {

constexpr double kInversionMeanLimit = 10.0;
constexpr std::uint64_t kInversionMaxCount = 110;
// |y - m| below which BTPE evaluates f(y) by the recursion instead of the squeeze.
constexpr std::int64_t kSqueezeThreshold = 20;

// The Stirling series correction used by the final BTPE acceptance test.
double stirling_correction(double a) {
    const double a2 = a * a;
    return (13860. - (462. - (132. - (99. - 140. / a2) / a2) / a2) / a2) / a / 166320.;
}

}  // namespace

std::variant<BinomialSampler, const char*> BinomialSampler::create(std::uint64_t n, double p) {
    // The error names are reported to the module's callers: keep them exactly.
    if (!(p >= 0.0)) return "ProbabilityTooSmall";
    if (!(p <= 1.0)) return "ProbabilityTooLarge";

    BinomialSampler s;
    s.n_ = n;
    if (p == 0.0 || p == 1.0) {
        s.method_ = Method::Constant;
        s.p_ = p;
        return s;
    }
    // The distribution is symmetric under p -> 1 - p with x -> n - x.
    s.mirrored_ = p > 0.5;
    const double q_small = s.mirrored_ ? 1.0 - p : p;
    s.p_ = q_small;
    const double q = 1.0 - q_small;
    const double mean = static_cast<double>(n) * q_small;
    if (mean < kInversionMeanLimit) {
        if (q == 1.0) {
            // p is below half an ulp of 1: the inversion recursion would see
            // p/q == p and q^n == 1, but the Poisson limit is exact here.
            s.method_ = Method::Poisson;
            s.r_ = portable_exp(-mean);
            return s;
        }
        s.method_ = Method::Inversion;
        s.s_ = q_small / q;
        s.a_ = static_cast<double>(n + 1) * s.s_;
        // The C library's pow, not a portable one: the reference draws were
        // made with it, and every supported libm rounds this case the same.
        s.r_ = std::pow(q, static_cast<double>(n));
        return s;
    }
    s.method_ = Method::Btpe;
    s.m_ = saturate_to_i64(mean + q_small);
    s.p1_ = std::floor(2.195 * std::sqrt(mean * q) - 4.6 * q) + 0.5;
    return s;
}

std::uint64_t BinomialSampler::sample(SeededGenerator& rng) const {
    std::uint64_t x = 0;
    switch (method_) {
        case Method::Constant:
            return p_ == 0.0 ? 0 : n_;
        case Method::Inversion:
            x = inversion(rng);
            break;
        case Method::Poisson:
            x = poisson(rng);
            break;
        case Method::Btpe:
            x = btpe(rng);
            break;
    }
    return mirrored_ ? n_ - x : x;
}

// Walks the cumulative distribution from 0, subtracting f(x) from a uniform.
// Rounding can leave u above the whole remaining mass; the count cap restarts
// such a walk with a fresh uniform.
std::uint64_t BinomialSampler::inversion(SeededGenerator& rng) const {
    for (;;) {
        double r = r_;
        double u = rng.next_53bit_double();
        std::uint64_t x = 0;
        bool restart = false;
        while (u > r) {
            u -= r;
            ++x;
            if (x > kInversionMaxCount) {
                restart = true;
                break;
            }
            r *= a_ / static_cast<double>(x) - s_;
        }
        if (!restart) return x;
    }
}

std::uint64_t BinomialSampler::poisson(SeededGenerator& rng) const {
    double count = 1.0;
    double product = rng.next_53bit_double();
    while (product > r_) {
        product *= rng.next_53bit_double();
        count += 1.0;
    }
    return saturate_to_u64(count - 1.0);
}

std::uint64_t BinomialSampler::btpe(SeededGenerator& rng) const {
    const double n = static_cast<double>(n_);
    const double p = p_;
    const double q = 1.0 - p;
    const double np = n * p;
    const double npq = np * q;
    const double f_m = np + p;
    const std::int64_t m = m_;
    const double p1 = p1_;
    const double x_m = static_cast<double>(m) + 0.5;  // tip of the triangle
    const double x_l = x_m - p1;
    const double x_r = x_m + p1;
    const double c = 0.134 + 20.5 / (15.3 + static_cast<double>(m));
    const double p2 = p1 * (1.0 + 2.0 * c);  // + the parallelograms
    auto lambda = [](double a) { return a * (1.0 + 0.5 * a); };
    const double lambda_l = lambda((f_m - x_l) / (f_m - x_l * p));
    const double lambda_r = lambda((x_r - f_m) / (x_r * q));
    const double p3 = p2 + c / lambda_l;  // + the left exponential tail
    const double p4 = p3 + c / lambda_r;  // + the right exponential tail

    std::int64_t y;
    for (;;) {
        // Step 1: pick a region by u; the triangle accepts at once.
        const double u = rng.next_unit_double() * p4 + 0.0;
        double v = rng.next_unit_double() * 1.0 + 0.0;
        if (!(u > p1)) {
            y = saturate_to_i64(x_m - p1 * v + u);
            break;
        }
        if (!(u > p2)) {
            // Step 2: the parallelograms.
            const double x = x_l + (u - p1) / c;
            v = v * c + 1.0 - std::abs(x - x_m) / p1;
            if (v > 1.0) continue;
            y = saturate_to_i64(x);
        } else if (!(u > p3)) {
            // Step 3: the left tail.
            y = saturate_to_i64(x_l + std::log(v) / lambda_l);
            if (y < 0) continue;
            v *= (u - p2) * lambda_l;
        } else {
            // Step 4: the right tail.
            y = saturate_to_i64(x_r - std::log(v) / lambda_r);
            if (y > 0 && static_cast<std::uint64_t>(y) > n_) continue;
            v *= (u - p3) * lambda_r;
        }

        // Step 5: accept or reject y.
        const std::int64_t k = wrapping_abs(wrapping_sub(y, m));
        if (!(k > kSqueezeThreshold && static_cast<double>(k) < 0.5 * npq - 1.0)) {
            // Step 5.1: f(y)/f(m) by the recursion, starting from the mode.
            const double s = p / q;
            const double a = s * (n + 1.0);
            double f = 1.0;
            if (m < y) {
                for (std::int64_t i = m; i != y;) {
                    ++i;
                    f *= a / static_cast<double>(i) - s;
                }
            } else if (m > y) {
                for (std::int64_t i = y; i != m;) {
                    ++i;
                    f /= a / static_cast<double>(i) - s;
                }
            }
            if (v > f) continue;
            break;
        }

        // Step 5.2: squeeze log(v) between bounds on log f(y). BTPE's logs are
        // the C library's, as in the reference draws; they only decide
        // acceptance, far from the rounding of any result.
        const double kd = static_cast<double>(k);
        const double rho = (kd / npq) * ((kd * (kd / 3.0 + 0.625) + 1.0 / 6.0) / npq + 0.5);
        const double t = -0.5 * kd * kd / npq;
        const double alpha = std::log(v);
        if (alpha < t - rho) break;
        if (alpha > t + rho) continue;

        // Step 5.3: the exact test, with Stirling's series for the factorials.
        const std::int64_t n_int = saturate_to_i64(n);
        const double x1 = static_cast<double>(wrapping_add(y, 1));
        const double f1 = static_cast<double>(wrapping_add(m, 1));
        const double z = static_cast<double>(wrapping_sub(wrapping_add(n_int, 1), m));
        const double w = static_cast<double>(wrapping_add(wrapping_sub(n_int, y), 1));
        // The signs of the Stirling terms follow the GSL variant of the test,
        // which corrects those of the original publication.
        const double bound = x_m * std::log(f1 / x1) + (n - static_cast<double>(m) + 0.5) * std::log(z / w) +
                             static_cast<double>(wrapping_sub(y, m)) * std::log(w * p / (x1 * q)) +
                             stirling_correction(f1) + stirling_correction(z) - stirling_correction(x1) -
                             stirling_correction(w);
        if (alpha > bound) continue;
        break;
    }
    return static_cast<std::uint64_t>(y);
}

}  // namespace quendix
