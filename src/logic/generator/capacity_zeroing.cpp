#include "logic/generator/capacity_zeroing.h"

#include <algorithm>
#include <cmath>

#include "base/int_arith.h"
#include "base/memory_budget.h"

namespace quendix {

// The pattern: n = floor(E * f) arcs per commodity (at least 1), stride
// s = ceil(E / n); commodity k closes the arcs (k mod E + w * s) mod E for
// w < n (NaN: n = 0, nothing). Taking w as the outer index, group w closes
// for commodity k the arc (w * s + k) mod E: K consecutive arcs (mod E)
// from its first one. Every write is a zero, so the order of the closings
// is free. Since n * s < E + n <= 2E, the groups' first arcs w * s mod E
// run up from 0 in at most two laps: w * s while it stays below E, then
// w * s - E.
//
// Without arcs there is nothing to close, and without commodities every
// arc's list is empty: no entry can be closed or reopened. Both leave the
// capacities as they are (the pattern's "mod E" and the reopening's "mod K"
// would otherwise have no meaning).
CapacityZeroing::CapacityZeroing(u64 num_arcs, u64 num_commodities, double fraction)
    : num_arcs_(num_arcs), num_commodities_(num_commodities) {
    active_ = !(fraction <= 0.0 || fraction >= 1.0) && num_arcs != 0 && num_commodities != 0;
    if (!active_) return;
    u64 per_commodity = 0;
    if (fraction > 0.0) {
        per_commodity = saturate_to_u64(std::floor(static_cast<double>(num_arcs) * fraction));
        if (per_commodity == 0) per_commodity = 1;
        // From n = E on the stride is 1 and every commodity closes every
        // arc, so a larger n (which rounding could only give for E near
        // 2^53) closes the same; capping it keeps the two laps.
        per_commodity = std::min(per_commodity, num_arcs);
        stride_ = (num_arcs + per_commodity - 1) / per_commodity;
    }
    const u64 first_lap = stride_ == 0 ? 0 : std::min(per_commodity, (num_arcs + stride_ - 1) / stride_);
    laps_[0] = Lap{0, first_lap, 0};
    laps_[1] = Lap{first_lap, per_commodity, num_arcs};
    ensure_allocatable(num_arcs, sizeof(u64));
    nonzero_.resize(num_arcs);
}

void CapacityZeroing::row_written(u64 p, std::span<const i64> row) {
    if (!active_) return;
    nonzero_[p] = static_cast<u64>(std::count_if(row.begin(), row.end(), [](i64 c) { return c != 0; }));
    if (nonzero_[p] == 0) all_closed_.push_back(p);
}

// The group starting at `first` touches the rows first .. first + K - 1,
// wrapping to the table's start: it is ready once row min(E, first + K) - 1
// is written (the wrapped rows come earlier).
u64 CapacityZeroing::last_needed_row(u64 first) const {
    return num_commodities_ >= num_arcs_ - first ? num_arcs_ - 1 : first + num_commodities_ - 1;
}

void CapacityZeroing::close_group(std::span<i64> capacities, u64 first) {
    u64 arc = first;
    for (u64 k = 0; k < num_commodities_; ++k) {
        i64& entry = capacities[arc * num_commodities_ + k];
        // A second closing of the same entry (the pattern wraps) finds it 0.
        if (entry != 0) {
            entry = 0;
            if (--nonzero_[arc] == 0) all_closed_.push_back(arc);
        }
        if (++arc == num_arcs_) arc = 0;
    }
}

void CapacityZeroing::close_lap(std::span<i64> capacities, Lap& lap, u64 written) {
    while (lap.next < lap.end) {
        const u64 first = first_arc(lap, lap.next);
        if (last_needed_row(first) >= written) return;
        close_group(capacities, first);
        ++lap.next;
    }
}

void CapacityZeroing::close_ready(std::span<i64> capacities, u64 written) {
    if (!active_) return;
    for (Lap& lap : laps_) close_lap(capacities, lap, written);
}

void CapacityZeroing::finish(std::span<i64> capacities, std::span<const i64> input_capacities) {
    if (!active_) return;
    close_ready(capacities, num_arcs_);
    for (const u64 p : all_closed_)
        capacities[p * num_commodities_ + p % num_commodities_] = input_capacities[p];
}

}  // namespace quendix
