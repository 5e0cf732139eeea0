// The uniform split: every node's amount divided as evenly as possible, the
// remainder units dealt out by one cursor that runs on across all nodes.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/internal_error.h"
#include "logic/generator/balance.h"
#include "logic/generator/paced_cancel.h"
#include "logic/generator/partition_storage.h"
#include "logic/generator/splits.h"

namespace quendix {

namespace {

// Entries written between two looks at the cancel check.
constexpr u64 kWorkPerCancelPoll = u64{1} << 18;

// Deals `units` remainder units of `step` (+1 or -1) into a row of `width`
// entries, starting at `cursor`; returns where the next unit goes.
u64 deal_remainder(i64* row, u64 width, u64 cursor, u64 units, i64 step) {
    // units < width, so the run wraps at most once.
    while (units != 0) {
        const u64 run = std::min(units, width - cursor);
        for (u64 j = cursor; j < cursor + run; ++j) row[j] += step;
        units -= run;
        cursor = (cursor + run == width) ? 0 : cursor + run;
    }
    return cursor;
}

}  // namespace

Partition split_uniform(const SupplyMap& supplies, u64 num_commodities, const CancelCheck& cancel) {
    Partition partition;
    if (supplies.empty()) return partition;
    // The module's callers rely on this text: keep it exactly.
    if (num_commodities == 0) throw InternalError("attempt to divide by zero");
    reserve_partition(partition, supplies.size(), num_commodities);

    // The division works on the unsigned magnitude, which holds |s| for every
    // s (2^63 for INT64_MIN) and divides by any K up to 2^64 - 1 exactly, so
    // q and r are those of truncating division in exact arithmetic: r keeps
    // the sign of s, |r| < K, and K > |s| gives q = 0, r = s. Both fit a
    // signed value again since |q|, |r| <= |s|. (A K beyond the signed range
    // never gets here: its rows cannot be allocated.)
    const u64 width = num_commodities;
    u64 cursor = 0;
    std::vector<i64> totals(static_cast<std::size_t>(width), 0);
    PacedCancel pacer(cancel, kWorkPerCancelPoll);
    for (const auto& [node, supply] : supplies) {
        pacer.add(width + 1);
        const bool negative = supply < 0;
        const u64 units = magnitude(supply);
        const i64 share = signed_amount(units / width, negative);
        i64* const row = append_row(partition, node, static_cast<std::size_t>(width), share);
        cursor = deal_remainder(row, width, cursor, units % width, negative ? -1 : 1);
        add_to_totals(totals, row);
    }

    balance_with_totals(partition, supplies, std::move(totals), nullptr, cancel);
    return partition;
}

}  // namespace quendix
