// The record read back from a multi-commodity instance file.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/default_init_allocator.h"
#include "base/list_map.h"
#include "records/network.h"
#include "records/value_table.h"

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

// Consecutive arcs read under the same K and group modes (a file has one
// run, unless arc lines come before its problem line or a later problem
// line changes K or a mode). Each arc's capacity and cost lists are `width`
// long; an expanded group keeps the arc's `width` values, a compressed one
// the single value that stands for all of them.
struct ArcListRun {
    std::size_t first_arc = 0;
    u64 width = 0;
    bool capacities_expanded = false;
    bool costs_expanded = false;
    std::size_t first_capacity = 0;  // where the run's values start in capacity_values
    std::size_t first_cost = 0;      // and in cost_values
};

// Per-arc lists of a read record. Resizing leaves new elements unwritten:
// the reader's threads fill their parts of a large list themselves.
using TripleList = std::vector<Triple, DefaultInitAllocator<Triple>>;
using ValueList = std::vector<i64, DefaultInitAllocator<i64>>;

struct ParsedInstanceRecord {
    MultiCommodityHeader header;
    std::vector<i64> nodes;
    TripleList edges;      // (tail, head, q) per arc position
    ValueList capacities;  // the up bound per arc position
    SupplyMap supplies;    // node -> total of its last node line
    IntListMap commodity_supply_demand_data;
    std::vector<ArcListRun> runs;  // ascending, covering every arc
    ValueList capacity_values;
    ValueList cost_values;
    // Whether some (tail, head) pair has two or more arcs. The pair ->
    // positions map is derived from `edges` when asked, not kept: it would
    // hold every arc a second time.
    bool parallel = false;
};

// Arc p's capacity or cost list.
ValueRow capacity_list(const ParsedInstanceRecord& record, std::size_t p);
ValueRow cost_list(const ParsedInstanceRecord& record, std::size_t p);

// Arcs x K views of the capacity and cost lists (a compressed group with a
// column stride of 0); nothing when some arc's list is not K long (arc
// lines read before a problem line, or under another K).
std::optional<ValueTable> capacity_table(const ParsedInstanceRecord& record);
std::optional<ValueTable> cost_table(const ParsedInstanceRecord& record);

// For a file whose lists are all K long but whose problem lines disagree
// on a group's mode: keeps that group expanded everywhere, so that a table
// covers it.
void unify_group_layouts(ParsedInstanceRecord& record);

}  // namespace quendix
