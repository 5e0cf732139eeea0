// Ordered maps as the cores hold them: flat sorted vectors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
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

// Ordered map from a signed key to a list of values, keys ascending and
// unique, rows stored back to back: row i is values[offsets[i] .. offsets[i+1]).
template <class V>
struct ListMap {
    std::vector<i64> keys;
    std::vector<std::size_t> offsets{0};
    std::vector<V> values;

    std::size_t size() const { return keys.size(); }
    std::span<const V> row(std::size_t i) const {
        return {values.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
    std::span<V> row(std::size_t i) { return {values.data() + offsets[i], offsets[i + 1] - offsets[i]}; }
    // Appends a row; keys must arrive in ascending order.
    template <class It>
    void append(i64 key, It first, It last) {
        keys.push_back(key);
        values.insert(values.end(), first, last);
        offsets.push_back(values.size());
    }
};

// Node id -> list of signed amounts; a Partition has rows of K entries.
using IntListMap = ListMap<i64>;
using Partition = IntListMap;

struct Triple {
    i64 tail, head, index;
    friend auto operator<=>(const Triple&, const Triple&) = default;
};

struct Pair {
    i64 tail, head;
    friend auto operator<=>(const Pair&, const Pair&) = default;
};

}  // namespace quendix
