// Node ids in order of first appearance, as both file readers list them.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "utils/list_map.h"

namespace quendix {

class NodeOrder {
public:
    // Appends `id` to the order unless it is already there.
    void add(i64 id) {
        // Inline for the usual case of an id within the bitmap's reach.
        const u64 word = static_cast<u64>(id) >> 6;
        if (word < dense_.size()) {
            const u64 bit = u64{1} << (id & 63);
            if (dense_[word] & bit) return;
            dense_[word] |= bit;
            order_.push_back(id);
            return;
        }
        add_slow(id);
    }
    std::vector<i64> take() { return std::move(order_); }

private:
    void add_slow(i64 id);
    bool insert_sparse(i64 id);
    void grow_sparse();

    std::vector<i64> order_;
    // Small nonnegative ids (the usual 1..N numbering) are marked in a
    // bitmap; all others go to an open-addressing hash set.
    std::vector<u64> dense_;
    std::vector<i64> sparse_;
    std::size_t sparse_count_ = 0;
    bool sparse_has_empty_marker_ = false;
};

// For node lines, where a later line for a node replaces an earlier one:
// the positions in `ids` of the last occurrence of each distinct id, in
// ascending id order.
std::vector<std::size_t> latest_per_id(std::span<const i64> ids);

}  // namespace quendix
