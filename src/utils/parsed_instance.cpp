/*
 * Presents the flat capacity or cost list as a table of arcs by K, after checking that the offsets
 * give each arc exactly K entries.
 */
#include "utils/parsed_instance.h"

namespace quendix {

namespace {

std::optional<ValueTable> arc_lists(const ParsedInstanceRecord& r, const std::vector<i64>& values) {
    const std::size_t arcs = r.list_offsets.size() - 1;
    const auto k = static_cast<std::size_t>(r.header.num_commodities);
    if (arcs > 0 && (r.list_offsets[arcs] != arcs * k || values.size() != arcs * k)) return std::nullopt;
    // With K = 3 and two arcs the offsets must be 0, 3, 6; lists of 2 and 4 entries also end at 6
    // but fail here at p = 1.
    for (std::size_t p = 0; p < arcs; ++p)
        if (r.list_offsets[p] != p * k) return std::nullopt;
    return ValueTable{values.data(), arcs, k, static_cast<std::ptrdiff_t>(k), 1};
}

}  // namespace

std::optional<ValueTable> capacity_table(const ParsedInstanceRecord& r) { return arc_lists(r, r.capacity_lists); }
std::optional<ValueTable> cost_table(const ParsedInstanceRecord& r) { return arc_lists(r, r.cost_lists); }

}  // namespace quendix
