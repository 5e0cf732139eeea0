// The vocabulary every core shares: 64-bit node ids and amounts, node pairs
// and arc triples, and the node -> supply map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quendix {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Node id -> net supply, ascending by node id, keys unique.
using SupplyMap = std::vector<std::pair<i64, i64>>;

// Finds the value of `key` in a sorted map; nullptr when absent.
inline const i64* find_supply(const SupplyMap& map, i64 key) {
    auto it = std::lower_bound(map.begin(), map.end(), key,
                               [](const std::pair<i64, i64>& e, i64 k) { return e.first < k; });
    return (it != map.end() && it->first == key) ? &it->second : nullptr;
}

struct Triple {
    i64 tail, head, index;
    friend auto operator<=>(const Triple&, const Triple&) = default;
};

struct Pair {
    i64 tail, head;
    friend auto operator<=>(const Pair&, const Pair&) = default;
};

}  // namespace quendix
