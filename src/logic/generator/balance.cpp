// The balancing pass: single units move between commodities, node by node,
// until no commodity is in surplus or none is in deficit. Every step of it
// (which node, which commodity, which draw) shows in the result, so the pass
// is written for speed without reordering any of them.
#include "logic/generator/balance.h"

#include <algorithm>
#include <vector>

#include "base/int_arith.h"
#include "base/internal_error.h"
#include "logic/generator/splits.h"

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

namespace {

// The commodities in surplus and in deficit, ascending. They are built once
// and then kept up to date instead of being rebuilt from all K totals before
// every sweep, which would dominate when sweeps are many and short (few
// nodes, large K). In a sweep only the source's total falls and only deficit
// commodities gain, so after it the lists change in just three ways, the
// three updates of after_sweep, and stay exactly those a rebuild would give.
class ImbalanceLists {
public:
    explicit ImbalanceLists(const std::vector<i64>& totals) {
        for (std::size_t k = 0; k < totals.size(); ++k) {
            if (totals[k] > 0)
                surplus_.push_back(k);
            else if (totals[k] < 0)
                deficit_.push_back(k);
        }
    }

    bool settled() const { return surplus_.empty() || deficit_.empty(); }
    const std::vector<std::size_t>& surplus() const { return surplus_; }
    const std::vector<std::size_t>& deficit() const { return deficit_; }

    // Commodity `k` has just gained a unit and now totals `total`.
    void note_gain(std::size_t k, i64 total) {
        if (total == 0)
            deficit_shrank_ = true;
        else if (total == 1)
            joined_.push_back(k);
    }

    void after_sweep(std::size_t src, const i64* total) {
        drop_source_if_settled(src, total[src]);
        add_receivers_now_in_surplus();
        drop_filled_deficits(total);
    }

private:
    void drop_source_if_settled(std::size_t src, i64 src_total) {
        if (src_total == 0) surplus_.erase(std::lower_bound(surplus_.begin(), surplus_.end(), src));
    }
    void add_receivers_now_in_surplus() {
        for (const std::size_t k : joined_)
            surplus_.insert(std::lower_bound(surplus_.begin(), surplus_.end(), k), k);
        joined_.clear();
    }
    void drop_filled_deficits(const i64* total) {
        if (!deficit_shrank_) return;
        std::erase_if(deficit_, [total](std::size_t k) { return total[k] >= 0; });
        deficit_shrank_ = false;
    }

    std::vector<std::size_t> surplus_, deficit_, joined_;
    bool deficit_shrank_ = false;
};

// Where the next sweep starts: the node, and the deficit commodity next in
// turn. Both carry over from sweep to sweep.
struct SweepCursor {
    std::size_t node = 0;
    std::size_t deficit = 0;
};

// One sweep: visits every node once at most, from the cursor on, moving a
// unit of `src` to a deficit commodity at each node that can give one, until
// the total of `src` reaches 0.
void sweep(Partition& partition, const std::vector<SupplySign>& signs, std::size_t src, i64* total,
           ImbalanceLists& lists, SweepCursor& cursor) {
    const std::size_t num_nodes = partition.size();
    i64* const values = partition.values.data();
    const std::size_t* const offsets = partition.offsets.data();
    const std::size_t num_deficit = lists.deficit().size();
    const std::size_t* const deficit_list = lists.deficit().data();
    std::size_t node = cursor.node;
    std::size_t deficit_cursor = cursor.deficit >= num_deficit ? 0 : cursor.deficit;

    // Rows are visited in order but far apart in memory. Fetching a row some
    // nodes ahead hides most of the wait: its source entry, and the deficit
    // entry the cursor will most likely point at by then (about one move per
    // node).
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
        lists.note_gain(dst, total[dst]);
        // Only a move changes total[src], so the sweep can end only here.
        if (total[src] == 0) break;
    }
    cursor = {node, deficit_cursor};
}

}  // namespace

void balance_with_totals(Partition& partition, const SupplyMap& supplies, std::vector<i64> totals,
                         SeededGenerator* rng, const CancelCheck& cancel) {
    if (partition.size() == 0) return;
    std::vector<SupplySign> signs;  // looked up once a sweep is due
    ImbalanceLists lists(totals);
    SweepCursor cursor;
    for (u64 sweep_number = 1;; ++sweep_number) {
        if (sweep_number % kSweepsPerCancelPoll == 0) cancel.poll();
        if (lists.settled()) return;
        if (signs.empty()) signs = supply_signs(partition, supplies);
        const std::vector<std::size_t>& surplus = lists.surplus();
        const std::size_t src = rng != nullptr ? surplus[rng->uniform_index(surplus.size())] : surplus[0];
        sweep(partition, signs, src, totals.data(), lists, cursor);
        lists.after_sweep(src, totals.data());
    }
}

}  // namespace quendix
