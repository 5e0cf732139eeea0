// Beta(alpha, beta) by Cheng's algorithms BB (min > 1) and BC (otherwise).
#pragma once

#include <variant>

#include "random/seeded_generator.h"

namespace quendix {

class BetaSampler {
public:
    // The sampler, or the name of the set-up error: "AlphaTooSmall" when
    // alpha is not > 0 (NaN included), "BetaTooSmall" when beta is not > 0.
    static std::variant<BetaSampler, const char*> create(double alpha, double beta);

    // One draw. Parameters so large that BB's set-up values overflow (a + b
    // or 2ab beyond the double range) leave nothing for the rejection loop to
    // accept; the distribution is then a point mass for every practical
    // purpose, and its mean alpha / (alpha + beta) is returned without a draw.
    double sample(SeededGenerator& rng) const;

private:
    BetaSampler() = default;
    // Algorithm parameters; their meaning depends on the algorithm.
    bool use_bb_ = false;
    bool switched_ = false;
    bool point_mass_ = false;  // BB set-up overflowed; mean_ is the draw
    double mean_ = 0;
    double a_ = 0, b_ = 0, alpha_ = 0, beta_ = 0, gamma_ = 0, delta_ = 0, kappa1_ = 0, kappa2_ = 0;
};

}  // namespace quendix
