// The generated multi-commodity data record. Only what cannot be derived is
// stored: the arcs and the per-arc lists of K costs and K capacities; the
// other views are built when read.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "utils/list_map.h"
#include "utils/value_table.h"

namespace quendix {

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

    std::vector<Triple> arcs;         // (tail, head, index) per arc position
    std::vector<i64> input_capacities;  // up per arc position
    std::vector<i64> costs;           // arc-major: costs[p*K + k]
    std::vector<i64> capacities;      // arc-major, after randomization and zeroing

    std::size_t num_arcs() const { return arcs.size(); }
    std::span<const i64> cost_row(std::size_t p) const {
        return {costs.data() + p * num_commodities, static_cast<std::size_t>(num_commodities)};
    }
    std::span<const i64> capacity_row(std::size_t p) const {
        return {capacities.data() + p * num_commodities, static_cast<std::size_t>(num_commodities)};
    }
    // Arcs x K views of the two groups.
    ValueTable cost_table() const { return arc_major(costs); }
    ValueTable capacity_table() const { return arc_major(capacities); }
    ValueTable arc_major(const std::vector<i64>& values) const {
        const auto k = static_cast<std::size_t>(num_commodities);
        return {values.data(), num_arcs(), k, static_cast<std::ptrdiff_t>(k), 1};
    }
};

}  // namespace quendix
