// The generated multi-commodity data record: made by the generator, written
// by the writer, read by the record classes. Only what cannot be derived is
// stored: the arcs' (tail, head) pairs, their input capacities, and each
// group of values (costs, capacities) either per commodity or, when it does
// not vary per commodity, once per arc; the arcs' parallel indices, the K
// copies and the other views are built when read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/default_init_allocator.h"
#include "base/list_map.h"
#include "records/network.h"
#include "records/value_table.h"

namespace quendix {

// The record's lists grow without writing their new entries: the generator's
// threads first touch the parts they fill.
using RecordValues = std::vector<i64, DefaultInitAllocator<i64>>;

struct MultiCommodityRecord {
    Partition supply_partition;
    i64 method = 0;
    u64 num_commodities = 0;
    bool randomized_capacities = false;
    bool randomized_weights = false;
    bool cap_zero = false;
    double cap_zero_param = 0.0;
    u64 seed = 0;
    bool parallel = false;

    // (tail, head) per arc position. An arc's parallel index is the number
    // of earlier arcs with the same pair, as the source network numbers
    // them: numbered_arcs() (utils/arc_grouping.h) derives it.
    std::vector<Pair, DefaultInitAllocator<Pair>> arcs;
    RecordValues input_capacities;  // up per arc position
    // Varying: K per arc, arc-major (costs[p*K + k]). Otherwise one per arc:
    // the arc's own cost.
    RecordValues costs;
    // Varying: K per arc, arc-major, after randomization and zeroing.
    // Otherwise empty: every commodity has the input capacity.
    RecordValues capacities;

    // Which groups hold a value per commodity; the file format expands
    // exactly these groups.
    bool capacities_vary() const { return randomized_capacities || cap_zero; }
    bool costs_vary() const { return randomized_weights; }

    std::size_t num_arcs() const { return arcs.size(); }
    // Arcs x K views of the two groups; a group that does not vary has a
    // column stride of 0.
    ValueTable cost_table() const { return group_table(costs, costs_vary()); }
    ValueTable capacity_table() const {
        return group_table(capacities_vary() ? capacities : input_capacities, capacities_vary());
    }

private:
    ValueTable group_table(const RecordValues& values, bool varies) const {
        const auto k = static_cast<std::size_t>(num_commodities);
        if (varies) return {values.data(), num_arcs(), k, static_cast<std::ptrdiff_t>(k), 1};
        return {values.data(), num_arcs(), k, 1, 0};
    }
};

// Why `data` cannot have been made from `network`, or nothing when it may
// have been: another arc count, the first arc whose tail, head or upper
// bound differs, or the first node of the partition without a supply in
// the network.
std::optional<std::string> mismatch_with(const MultiCommodityRecord& data, const NetworkRecord& network);

}  // namespace quendix
