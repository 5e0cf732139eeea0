#include "logic/generator/capacity_zeroing.h"

#include <algorithm>
#include <cmath>

#include "logic/generator/saturating_cast.h"

namespace quendix {

namespace {

struct ClosingPattern {
    u64 per_commodity = 0;  // n: arcs closed per commodity, repeats included
    u64 stride = 0;         // s: distance between two of them
};

ClosingPattern closing_pattern(u64 num_arcs, double fraction) {
    ClosingPattern pattern;
    if (!(fraction > 0.0)) return pattern;  // NaN: nothing to close
    pattern.per_commodity = saturate_to_u64(std::floor(static_cast<double>(num_arcs) * fraction));
    if (pattern.per_commodity == 0) pattern.per_commodity = 1;
    pattern.stride = (num_arcs + pattern.per_commodity - 1) / pattern.per_commodity;
    return pattern;
}

// Commodity k closes the positions (k mod E + w*s) mod E for w < n. Every
// write is a zero, so the order is free: taking w outside and k inside
// turns the position into a running count (it moves by one, mod E, from
// one commodity to the next) and keeps neighbouring writes close in memory.
void close_arcs(std::span<i64> capacities, u64 num_arcs, u64 num_commodities, ClosingPattern pattern) {
    u64 base = 0;  // (w * s) mod E
    for (u64 w = 0; w < pattern.per_commodity; ++w) {
        u64 position = base;
        for (u64 k = 0; k < num_commodities; ++k) {
            capacities[position * num_commodities + k] = 0;
            if (++position == num_arcs) position = 0;
        }
        base += pattern.stride % num_arcs;
        if (base >= num_arcs) base -= num_arcs;
    }
}

void reopen_arcs(std::span<i64> capacities, std::span<const i64> input_capacities, u64 num_commodities) {
    for (u64 p = 0; p < input_capacities.size(); ++p) {
        const auto row = capacities.subspan(p * num_commodities, num_commodities);
        if (std::all_of(row.begin(), row.end(), [](i64 c) { return c == 0; })) {
            row[p % num_commodities] = input_capacities[p];
        }
    }
}

}  // namespace

void zero_capacities(std::span<i64> capacities, std::span<const i64> input_capacities, u64 num_commodities,
                     double fraction) {
    if (fraction <= 0.0 || fraction >= 1.0) return;
    // Without arcs there is nothing to close, and without commodities every
    // arc's list is empty: no entry can be closed or reopened. Both leave the
    // capacities as they are (the pattern's "mod E" and the reopening's
    // "mod K" would otherwise have no meaning).
    const u64 num_arcs = input_capacities.size();
    if (num_arcs == 0 || num_commodities == 0) return;
    close_arcs(capacities, num_arcs, num_commodities, closing_pattern(num_arcs, fraction));
    reopen_arcs(capacities, input_capacities, num_commodities);
}

}  // namespace quendix
