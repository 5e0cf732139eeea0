/*
 * Groups an arc list by node with a counting sort into sorted distinct keys, one flat value array
 * and offsets into it. Both mappings run the same helper twice, keyed by head and then by tail, so
 * an arc lands in both maps and repeated arcs are kept.
 */
#include "utils/graph_maps.h"

#include <algorithm>

namespace quendix {

namespace {

// Builds node -> values where arc a contributes value_of(a) under key_of(a),
// in arc order; the keys are `nodes` plus every key an arc names.
template <class V, class Arc, class KeyOf, class ValueOf>
ListMap<V> group_by_node(std::span<const i64> nodes, std::span<const Arc> arcs, KeyOf key_of,
                         ValueOf value_of) {
    ListMap<V> map;
    map.keys.reserve(nodes.size() + arcs.size());
    map.keys.assign(nodes.begin(), nodes.end());
    for (const Arc& arc : arcs) map.keys.push_back(key_of(arc));
    std::sort(map.keys.begin(), map.keys.end());
    map.keys.erase(std::unique(map.keys.begin(), map.keys.end()), map.keys.end());
    map.keys.shrink_to_fit();

    // The key index found while counting, kept so that placing the values needs no second search.
    std::vector<std::size_t> slot(arcs.size());
    map.offsets.assign(map.keys.size() + 1, 0);
    for (std::size_t a = 0; a < arcs.size(); ++a) {
        auto it = std::lower_bound(map.keys.begin(), map.keys.end(), key_of(arcs[a]));
        slot[a] = static_cast<std::size_t>(it - map.keys.begin());
        ++map.offsets[slot[a] + 1];
    }
    // Counts sit one place to the right, so the running sum yields starts: counts 2, 0, 1, stored
    // as 0, 2, 0, 1, become 0, 2, 2, 3, and the key without arcs gets an empty range.
    for (std::size_t k = 0; k < map.keys.size(); ++k) map.offsets[k + 1] += map.offsets[k];
    map.values.resize(arcs.size());
    // Next free position per key, a copy because placing values advances it.
    std::vector<std::size_t> fill(map.offsets.begin(), map.offsets.end() - 1);
    for (std::size_t a = 0; a < arcs.size(); ++a) map.values[fill[slot[a]]++] = value_of(arcs[a]);
    return map;
}

}  // namespace

InOutMaps<i64> adjacency_mapping(std::span<const i64> nodes, std::span<const Pair> arcs) {
    return {
        group_by_node<i64>(
            nodes, arcs, [](const Pair& p) { return p.head; }, [](const Pair& p) { return p.tail; }),
        group_by_node<i64>(
            nodes, arcs, [](const Pair& p) { return p.tail; }, [](const Pair& p) { return p.head; }),
    };
}

InOutMaps<Triple> incidence_mapping(std::span<const i64> nodes, std::span<const Triple> arcs) {
    auto same = [](const Triple& t) { return t; };
    return {
        group_by_node<Triple>(
            nodes, arcs, [](const Triple& t) { return t.head; }, same),
        group_by_node<Triple>(
            nodes, arcs, [](const Triple& t) { return t.tail; }, same),
    };
}

}  // namespace quendix
