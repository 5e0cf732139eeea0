// Binomial(n, p): inversion, Knuth's Poisson method or BTPE.
#pragma once

#include <cstdint>
#include <variant>

#include "random/seeded_generator.h"

namespace quendix {

class BinomialSampler {
public:
    // The sampler, or the name of the set-up error: "ProbabilityTooSmall"
    // when p < 0 or NaN, "ProbabilityTooLarge" when p > 1.
    static std::variant<BinomialSampler, const char*> create(std::uint64_t n, double p);

    std::uint64_t sample(SeededGenerator& rng) const;

private:
    BinomialSampler() = default;
    std::uint64_t n_ = 0;
    double p_ = 0;
};

}  // namespace quendix
