/*
 * Decides whether generated data can belong to a network and words the first difference it finds:
 * sizes, then arcs position by position, then supplies. The size check has to come first, because
 * the arc loop reads all three lists at the same position.
 */
#include "records/multi_commodity_record.h"

namespace quendix {

namespace {

std::string arc_text(i64 tail, i64 head, i64 up) {
    return std::to_string(tail) + " -> " + std::to_string(head) + " (up " + std::to_string(up) + ")";
}

}  // namespace

std::optional<std::string> mismatch_with(const MultiCommodityRecord& data, const NetworkRecord& network) {
    const std::string lead = "the data was not made from this instance: ";
    if (data.arcs.size() != network.edges.size() || data.input_capacities.size() != data.arcs.size()) {
        return lead + "it has " + std::to_string(data.arcs.size()) + " arcs, the instance " +
               std::to_string(network.edges.size());
    }
    for (std::size_t p = 0; p < data.arcs.size(); ++p) {
        const Arc& arc = network.edges[p];
        const Pair pair = data.arcs[p];
        if (pair.tail != arc.tail || pair.head != arc.head || data.input_capacities[p] != arc.up) {
            return lead + "arc " + std::to_string(p) + " is " +
                   arc_text(pair.tail, pair.head, data.input_capacities[p]) + " in the data, " +
                   arc_text(arc.tail, arc.head, arc.up) + " in the instance";
        }
    }
    // Both ascend by node id: one merge finds every node's supply.
    auto supply = network.supplies.begin();
    for (const i64 node : data.supply_partition.keys) {
        while (supply != network.supplies.end() && supply->first < node) ++supply;
        // A match does not advance the iterator; the next larger key does. With keys 2 and 5
        // against supplies for 1, 2 and 4, key 2 matches, then 5 runs to the end and is reported.
        // Supplies for nodes outside the partition are passed over.
        if (supply == network.supplies.end() || supply->first != node)
            return lead + "node " + std::to_string(node) + " of its partition has no supply in the instance";
    }
    return std::nullopt;
}

}  // namespace quendix
