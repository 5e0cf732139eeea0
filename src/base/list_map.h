// Ordered maps as the cores hold them: flat sorted vectors.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/core_types.h"

namespace quendix {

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

}  // namespace quendix
