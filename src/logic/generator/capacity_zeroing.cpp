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
    if (fraction > 0.0) {
        u64 per_commodity = saturate_to_u64(std::floor(static_cast<double>(num_arcs) * fraction));
        if (per_commodity == 0) per_commodity = 1;
        // From n = E on the stride is 1 and every commodity closes every
        // arc, so a larger n (which rounding could only give for E near
        // 2^53) closes the same; capping it keeps the two laps.
        groups_ = std::min(per_commodity, num_arcs);
        stride_ = (num_arcs + groups_ - 1) / groups_;
        first_lap_ = std::min(groups_, (num_arcs + stride_ - 1) / stride_);
    }
}

// Entry k of arc p is closed by the group whose first arc is (p - k) mod E.
// Writing that as p - k + j * E with j >= 0 (j > 0 where k > p, more than
// once where K > E), the group at f closes, in wrap j, entry p - f + j * E
// of every arc p in [f - j * E, f - j * E + K): in rows [first, end) those
// groups have f in (first - K + j * E, end + j * E), within [0, E).
void CapacityZeroing::settle_rows(u64 first, u64 end, i64* rows, const i64* input_capacities) const {
    if (!active_ || first >= end) return;
    const u64 e = num_arcs_;
    const u64 k = num_commodities_;
    if (stride_ != 0) {
        for (u64 shift = 0;; shift += e) {
            const u64 lowest = first + shift + 1 > k ? first + shift + 1 - k : 0;
            if (lowest >= e) break;
            const u64 beyond = std::min(e, end + shift);
            if (lowest < beyond) close_groups(first, end, rows, shift, lowest, beyond);
        }
    }
    for (u64 p = first; p < end; ++p) {
        i64* const row = rows + (p - first) * k;
        if (std::all_of(row, row + k, [](i64 c) { return c == 0; })) row[p % k] = input_capacities[p - first];
    }
}

// Closes, in rows [first, end), what the groups whose first arc lies in
// [group_begin, group_end) close in the wrap at `shift` (j * E).
void CapacityZeroing::close_groups(u64 first, u64 end, i64* rows, u64 shift, u64 group_begin,
                                   u64 group_end) const {
    const u64 e = num_arcs_;
    const u64 k = num_commodities_;
    const u64 s = stride_;
    const auto close_from = [&](u64 f) {
        // f + K > first + shift, so neither bound below wraps.
        const u64 p_begin = std::max(first, f > shift ? f - shift : 0);
        const u64 p_end = std::min(end, f + k - shift);
        for (u64 p = p_begin; p < p_end; ++p) rows[(p - first) * k + (p + shift - f)] = 0;
    };
    // First lap: f = w * s.
    const u64 lap0_end = std::min(first_lap_, (group_end + s - 1) / s);
    for (u64 w = (group_begin + s - 1) / s; w < lap0_end; ++w) close_from(w * s);
    // Second lap: f = w * s - E.
    const u64 lap1_end = std::min(groups_, (group_end + e + s - 1) / s);
    for (u64 w = std::max(first_lap_, (group_begin + e + s - 1) / s); w < lap1_end; ++w)
        close_from(w * s - e);
}

}  // namespace quendix
