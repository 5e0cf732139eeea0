// Per-node incoming and outgoing maps of an arc list.
#pragma once

#include <span>
#include <vector>

#include "base/list_map.h"

namespace quendix {

template <class V>
struct InOutMaps {
    ListMap<V> incoming;
    ListMap<V> outgoing;
};

// incoming: head -> tails, outgoing: tail -> heads, in arc order; every id of
// `nodes` is a key of both.
InOutMaps<i64> adjacency_mapping(std::span<const i64> nodes, std::span<const Pair> arcs);

// incoming: head -> arcs ending there, outgoing: tail -> arcs starting there.
InOutMaps<Triple> incidence_mapping(std::span<const i64> nodes, std::span<const Triple> arcs);

}  // namespace quendix
