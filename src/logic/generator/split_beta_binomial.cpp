// The beta-binomial split: stick-breaking over the commodities, a Beta share
// of what is left, then a binomial count of units for that share; the last
// commodity takes the rest. Then the balancing pass on the same generator.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/internal_error.h"
#include "logic/generator/balance.h"
#include "logic/generator/paced_cancel.h"
#include "logic/generator/partition_storage.h"
#include "logic/generator/splits.h"
#include "random/beta.h"
#include "random/binomial.h"

namespace quendix {

namespace {

// Stick-breaking steps (two sampler draws each) between two looks at the
// cancel check.
constexpr u64 kWorkPerCancelPoll = u64{1} << 14;

// The share distribution of one stick-breaking step: Beta(c, c * r) for the
// r commodities after it.
class StepShare {
public:
    StepShare(double concentration, double later) : limit_(1.0 / (1.0 + later)) {
        const double beta = concentration * later;
        auto created = BetaSampler::create(concentration, beta);
        if (const char* const* error = std::get_if<const char*>(&created)) throw_unwrap_failed(*error);
        // An infinite concentration, or one so large that c * r overflows,
        // leaves the sampler with non-finite internals. As c grows,
        // Beta(c, c*r) narrows onto its mean 1 / (1 + r), and that limit is
        // the share taken without a draw: every node then follows the
        // multinomial split with equal odds, as it nearly does for any very
        // large finite c.
        if (std::isfinite(beta)) sampler_.emplace(std::get<BetaSampler>(created));
    }

    double draw(SeededGenerator& rng) const { return sampler_ ? sampler_->sample(rng) : limit_; }

private:
    std::optional<BetaSampler> sampler_;
    double limit_;
};

// The distributions of the steps, set up when a step first draws and kept:
// they depend on the step alone (r = K - 1 - i), not on the node. Setting
// one up is deterministic and draws nothing, so reuse changes no result,
// and a rejected concentration still fails at the first draw that is due.
class StepShares {
public:
    StepShares(double concentration, u64 width)
        : concentration_(concentration),
          cached_(static_cast<std::size_t>(std::min(width, kMaxCachedSteps))) {}

    double draw(u64 step, u64 later, SeededGenerator& rng) {
        if (step >= cached_.size()) return StepShare(concentration_, static_cast<double>(later)).draw(rng);
        std::optional<StepShare>& slot = cached_[static_cast<std::size_t>(step)];
        if (!slot) slot.emplace(concentration_, static_cast<double>(later));
        return slot->draw(rng);
    }

private:
    static constexpr u64 kMaxCachedSteps = u64{1} << 16;
    double concentration_;
    std::vector<std::optional<StepShare>> cached_;
};

u64 draw_units(u64 remaining, double share, SeededGenerator& rng) {
    const auto created = BinomialSampler::create(remaining, share);
    if (const char* const* error = std::get_if<const char*>(&created)) throw_unwrap_failed(*error);
    return std::get<BinomialSampler>(created).sample(rng);
}

// Splits `units` into `width` magnitudes (zero on entry).
void break_stick(u64* magnitudes, u64 width, u64 units, StepShares& shares, SeededGenerator& rng,
                 PacedCancel& pacer) {
    u64 remaining = units;
    // For K = 0 the count of commodities before the last wraps to 2^64 - 1,
    // so the first step runs, draws included, and then finds no entry 0.
    const u64 last = width - 1;
    for (u64 i = 0; i < last && remaining != 0; ++i) {
        pacer.add(1);
        const u64 x = draw_units(remaining, shares.draw(i, last - i, rng), rng);
        if (i >= width)
            throw_index_out_of_bounds(static_cast<std::size_t>(width), static_cast<std::size_t>(i));
        magnitudes[i] = x;
        remaining -= x;
    }
    if (width != 0) magnitudes[last] = remaining;
}

}  // namespace

Partition split_beta_binomial(const SupplyMap& supplies, u64 num_commodities, double concentration, u64 seed,
                              const CancelCheck& cancel) {
    SeededGenerator rng(seed);
    Partition partition;
    const auto rows = static_cast<std::size_t>(
        std::count_if(supplies.begin(), supplies.end(), [](const auto& e) { return e.second != 0; }));
    if (rows == 0) return partition;
    reserve_partition(partition, rows, num_commodities);

    const auto width = static_cast<std::size_t>(num_commodities);
    // Magnitudes are counted as unsigned values: INT64_MIN has 2^63 units,
    // all of which one commodity may take, and every count up to 2^63
    // negates to a signed entry exactly. Such a node gets a true split of its
    // demand, like any other.
    std::vector<u64> magnitudes(width);
    StepShares shares(concentration, num_commodities);
    std::vector<i64> totals(width, 0);
    PacedCancel pacer(cancel, kWorkPerCancelPoll);
    for (const auto& [node, supply] : supplies) {
        if (supply == 0) continue;
        std::fill(magnitudes.begin(), magnitudes.end(), u64{0});
        break_stick(magnitudes.data(), num_commodities, magnitude(supply), shares, rng, pacer);
        const bool negative = supply < 0;
        i64* const row = append_row(partition, node, width);
        for (std::size_t k = 0; k < width; ++k) row[k] = signed_amount(magnitudes[k], negative);
        add_to_totals(totals, row);
    }

    balance_with_totals(partition, supplies, std::move(totals), &rng, cancel);
    return partition;
}

}  // namespace quendix
