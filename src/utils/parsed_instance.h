// The record read back from a multi-commodity instance file.
#pragma once

#include <cstddef>
#include <vector>

#include "utils/list_map.h"
#include "utils/network.h"
#include "utils/value_table.h"

namespace quendix {

struct MultiCommodityHeader {
    i64 num_nodes = 0;
    i64 num_arcs = 0;
    u64 num_commodities = 0;
    bool randomized_capacities = false;
    bool randomized_weights = false;
    i64 method = 0;
    bool cap_zero = false;
    double cap_zero_param = 0.0;
    u64 seed = 0;
};

struct ParsedInstanceRecord {
    MultiCommodityHeader header;
    std::vector<i64> nodes;
    std::vector<Triple> edges;     // (tail, head, q) per arc position
    std::vector<i64> capacities;   // the up bound per arc position
    SupplyMap supplies;            // node -> total of its last node line
    IntListMap commodity_supply_demand_data;
    // Per-arc capacity and cost lists, both of the same length per arc:
    // arc p owns [list_offsets[p], list_offsets[p+1]) of each.
    std::vector<std::size_t> list_offsets{0};
    std::vector<i64> capacity_lists;
    std::vector<i64> cost_lists;
    ArcIndexMap arc_indices;
    bool parallel = false;
};

// Arcs x K views of the per-arc capacity and cost lists; nothing when some
// arc's list is not K long (arc lines read before a problem line, or under
// another K).
std::optional<ValueTable> capacity_table(const ParsedInstanceRecord& record);
std::optional<ValueTable> cost_table(const ParsedInstanceRecord& record);

}  // namespace quendix
