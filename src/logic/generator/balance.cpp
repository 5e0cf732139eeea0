// The balancing pass: single units move between commodities, node by node,
// until no commodity is in surplus or none is in deficit. Every step of it
// (which node, which commodity, which draw) shows in the result, so the pass
// is written for speed without reordering any of them.
#include "logic/generator/balance.h"

#include <algorithm>
#include <vector>

#include "logic/generator/splits.h"
#include "utils/int_arith.h"
#include "utils/internal_error.h"

namespace quendix {

namespace {

constexpr u64 kSweepsPerCancelPoll = 4096;
constexpr std::size_t kPrefetchDistance = 16;

// What a visit needs to know of a node's supply. The lookup is done once
// up front; a node without a supply fails only when a sweep reaches it.
enum class SupplySign : unsigned char { zero, positive, negative, missing };

std::vector<SupplySign> supply_signs(const Partition& partition, const SupplyMap& supplies) {
    std::vector<SupplySign> signs(partition.size(), SupplySign::missing);
    // Both maps ascend by node id, so one merge finds every supply.
    auto it = supplies.begin();
    for (std::size_t i = 0; i < partition.size(); ++i) {
        const i64 node = partition.keys[i];
        while (it != supplies.end() && it->first < node) ++it;
        if (it == supplies.end() || it->first != node) continue;
        signs[i] = it->second > 0   ? SupplySign::positive
                   : it->second < 0 ? SupplySign::negative
                                    : SupplySign::zero;
    }
    return signs;
}

// Sums entry k of every row; a row shorter than K fails at its first
// missing entry, rows taken in ascending node id.
std::vector<i64> commodity_totals(const Partition& partition, u64 num_commodities) {
    for (std::size_t i = 0; i < partition.size(); ++i) {
        const std::size_t len = partition.offsets[i + 1] - partition.offsets[i];
        if (len < num_commodities) throw_index_out_of_bounds(len, len);
    }
    std::vector<i64> totals(static_cast<std::size_t>(num_commodities), 0);
    for (std::size_t i = 0; i < partition.size(); ++i) {
        add_to_totals(totals, partition.values.data() + partition.offsets[i]);
    }
    return totals;
}

}  // namespace

void balance_commodity_totals(Partition& partition, const SupplyMap& supplies, u64 num_commodities,
                              SeededGenerator* rng, const CancelCheck& cancel) {
    // Without nodes or commodities every total is zero: nothing is in surplus.
    if (partition.size() == 0 || num_commodities == 0) return;
    balance_with_totals(partition, supplies, commodity_totals(partition, num_commodities), rng, cancel);
}

void balance_with_totals(Partition& partition, const SupplyMap& supplies, std::vector<i64> totals,
                         SeededGenerator* rng, const CancelCheck& cancel) {
    const std::size_t num_nodes = partition.size();
    if (num_nodes == 0) return;
    std::vector<SupplySign> signs;  // looked up once a sweep is due
    i64* const values = partition.values.data();
    const std::size_t* const offsets = partition.offsets.data();
    i64* const total = totals.data();

    // The surplus and deficit lists are built once and then kept up to date
    // instead of being rebuilt from all K totals before every sweep, which
    // would dominate when sweeps are many and short (few nodes, large K).
    // In a sweep only the source's total falls and only deficit commodities
    // gain, so after it the lists change in just three ways: the source
    // leaves the surplus when its total is 0, a receiver whose total passed
    // 0 joins the surplus, and receivers whose totals reached 0 or more leave
    // the deficit. The lists stay exactly those a rebuild would give.
    std::vector<std::size_t> surplus, deficit, joined;
    for (std::size_t k = 0; k < totals.size(); ++k) {
        if (total[k] > 0)
            surplus.push_back(k);
        else if (total[k] < 0)
            deficit.push_back(k);
    }
    bool deficit_shrank = false;
    std::size_t node = 0;
    std::size_t deficit_cursor = 0;
    for (u64 sweep = 1;; ++sweep) {
        if (sweep % kSweepsPerCancelPoll == 0) cancel.poll();
        if (surplus.empty() || deficit.empty()) return;
        if (signs.empty()) signs = supply_signs(partition, supplies);

        const std::size_t src = rng != nullptr ? surplus[rng->uniform_index(surplus.size())] : surplus[0];
        const std::size_t num_deficit = deficit.size();
        const std::size_t* const deficit_list = deficit.data();
        if (deficit_cursor >= num_deficit) deficit_cursor = 0;

        // Rows are visited in order but far apart in memory. Fetching a row
        // some nodes ahead hides most of the wait: its source entry, and the
        // deficit entry the cursor will most likely point at by then (about
        // one move per node).
        std::size_t ahead = (node + kPrefetchDistance) % num_nodes;
        const std::size_t cursor_lead = kPrefetchDistance % num_deficit;
        for (std::size_t visited = 0; visited < num_nodes; ++visited) {
            const i64* const ahead_row = values + offsets[ahead];
            std::size_t likely = deficit_cursor + cursor_lead;
            if (likely >= num_deficit) likely -= num_deficit;
            __builtin_prefetch(ahead_row + src, 1);
            __builtin_prefetch(ahead_row + deficit_list[likely], 1);
            if (++ahead == num_nodes) ahead = 0;
            i64* const row = values + offsets[node];
            const SupplySign sign = signs[node];
            if (++node == num_nodes) node = 0;
            std::size_t dst = 0;
            if (sign == SupplySign::positive) {
                if (row[src] <= 0) continue;
                dst = deficit_list[deficit_cursor];
                if (++deficit_cursor == num_deficit) deficit_cursor = 0;
            } else if (sign == SupplySign::negative) {
                std::size_t tried = 0;
                for (; tried < num_deficit; ++tried) {
                    dst = deficit_list[deficit_cursor];
                    if (++deficit_cursor == num_deficit) deficit_cursor = 0;
                    if (row[dst] < 0) break;
                }
                if (tried == num_deficit) continue;
            } else if (sign == SupplySign::zero) {
                continue;
            } else {
                throw_missing_key();
            }
            row[src] = wrapping_add(row[src], -1);
            row[dst] = wrapping_add(row[dst], 1);
            total[src] = wrapping_add(total[src], -1);
            total[dst] = wrapping_add(total[dst], 1);
            if (total[dst] == 0)
                deficit_shrank = true;
            else if (total[dst] == 1)
                joined.push_back(dst);
            // Only a move changes total[src], so the sweep can end only here.
            if (total[src] == 0) break;
        }

        if (total[src] == 0) surplus.erase(std::lower_bound(surplus.begin(), surplus.end(), src));
        for (const std::size_t k : joined)
            surplus.insert(std::lower_bound(surplus.begin(), surplus.end(), k), k);
        joined.clear();
        if (deficit_shrank) {
            std::erase_if(deficit, [total](std::size_t k) { return total[k] >= 0; });
            deficit_shrank = false;
        }
    }
}

}  // namespace quendix
