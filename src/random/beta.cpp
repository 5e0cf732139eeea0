// Cheng (1978), "Generating beta variates with nonintegral shape parameters":
// BB for min(alpha, beta) > 1, BC otherwise. Both work on the ordered pair
// (a, b) of the two parameters and return either W/(b+W) or its complement,
// depending on which of the caller's parameters ended up as a.
#include "random/beta.h"

#include <cmath>
#include <limits>

#include "random/fdlibm.h"

namespace quendix {

namespace {

// BB's constant log 4, by the same portable log as the rest of the test,
// worked out once rather than at every draw.
const double kLog4 = portable_log(4.0);

}  // namespace

std::variant<BetaSampler, const char*> BetaSampler::create(double alpha, double beta) {
    // Negated comparisons so that NaN is rejected too.
    // The error names are reported to the module's callers: keep them exactly.
    if (!(alpha > 0.0)) return "AlphaTooSmall";
    if (!(beta > 0.0)) return "BetaTooSmall";

    BetaSampler s;
    // a = the smaller parameter; switched_ records that it was the caller's beta.
    const bool alpha_smaller = alpha < beta;
    const double a = alpha_smaller ? alpha : beta;
    const double b = alpha_smaller ? beta : alpha;
    s.switched_ = !alpha_smaller;
    if (a > 1.0) {
        s.use_bb_ = true;
        s.a_ = a;
        s.b_ = b;
        s.alpha_ = a + b;
        s.beta_ = std::sqrt((s.alpha_ - 2.0) / (2.0 * a * b - s.alpha_));
        s.gamma_ = a + 1.0 / s.beta_;
        if (!std::isfinite(s.alpha_) || !std::isfinite(s.beta_) || !std::isfinite(s.gamma_) ||
            s.beta_ == 0.0) {
            s.point_mass_ = true;
            s.mean_ = 1.0 / (1.0 + beta / alpha);
        }
        return s;
    }
    // BC takes a as the larger parameter.
    s.use_bb_ = false;
    s.switched_ = !s.switched_;
    s.a_ = b;
    s.b_ = a;
    s.alpha_ = s.a_ + s.b_;
    s.beta_ = 1.0 / s.b_;
    s.delta_ = 1.0 + s.a_ - s.b_;
    s.kappa1_ = s.delta_ * (1.0 / 18.0 / 4.0 + 3.0 / 4.0 / 4.0 * s.b_) / (s.a_ * s.beta_ - 14.0 / 18.0);
    s.kappa2_ = 0.25 + (0.5 + 0.25 / s.delta_) * s.b_;
    return s;
}

double BetaSampler::sample(SeededGenerator& rng) const {
    if (point_mass_) return mean_;
    double w = 0.0;
    if (use_bb_) {
        for (;;) {
            const double u1 = rng.next_open_unit_double();
            const double u2 = rng.next_open_unit_double();
            const double v = beta_ * portable_log(u1 / (1.0 - u1));
            w = a_ * portable_exp(v);
            const double z = u1 * u1 * u2;
            const double r = gamma_ * v - kLog4;
            const double s = a_ + r - w;
            if (s + 2.609438 >= 5.0 * z) break;  // quick acceptance
            const double t = portable_log(z);
            if (s >= t) break;
            if (r + alpha_ * portable_log(alpha_ / (b_ + w)) >= t) break;
        }
    } else {
        for (;;) {
            const double u1 = rng.next_open_unit_double();
            const double u2 = rng.next_open_unit_double();
            double z;
            if (u1 < 0.5) {
                const double y = u1 * u2;
                z = u1 * y;
                if (0.25 * u2 + z - y >= kappa1_) continue;
            } else {
                z = u1 * u1 * u2;
                if (z <= 0.25) {
                    const double v = beta_ * portable_log(u1 / (1.0 - u1));
                    w = a_ * portable_exp(v);
                    break;
                }
                if (z >= kappa2_) continue;
            }
            const double v = beta_ * portable_log(u1 / (1.0 - u1));
            w = a_ * portable_exp(v);
            if (alpha_ * (portable_log(alpha_ / (b_ + w)) + v) - 1.3862944 >= portable_log(z)) break;
        }
    }
    if (switched_) return b_ / (b_ + w);
    // W overflows for tiny parameters; its share is then the whole stick.
    if (w == std::numeric_limits<double>::infinity()) return 1.0;
    return w / (b_ + w);
}

}  // namespace quendix
