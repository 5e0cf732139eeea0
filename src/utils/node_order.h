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
    void add(i64 id);
    std::vector<i64> take() { return std::move(order_); }

private:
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
