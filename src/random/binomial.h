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
    enum class Method { Constant, Inversion, Poisson, Btpe };

    BinomialSampler() = default;
    std::uint64_t inversion(SeededGenerator& rng) const;
    std::uint64_t poisson(SeededGenerator& rng) const;
    std::uint64_t btpe(SeededGenerator& rng) const;

    Method method_ = Method::Constant;
    std::uint64_t n_ = 0;
    double p_ = 0;           // min(p, 1 - p); p itself for Constant
    bool mirrored_ = false;  // the draw counts failures: report n - x
    // Inversion: q^n, p/q and (n+1)p/q. Poisson: e^-(np) in r_.
    double r_ = 0, s_ = 0, a_ = 0;
    // BTPE: the mode and the half-width of the triangle.
    std::int64_t m_ = 0;
    double p1_ = 0;
};

}  // namespace quendix
