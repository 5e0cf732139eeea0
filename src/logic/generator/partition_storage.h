// Shared groundwork of the splits: room for a partition of known shape (and,
// through int_arith.h, signed amounts as unsigned magnitudes and back).
#pragma once

#include <cstddef>

#include "base/int_arith.h"
#include "base/list_map.h"

namespace quendix {

// Reserves a partition of `rows` rows of `width` entries, failing with
// std::bad_alloc before trying when the entries could never fit in memory.
void reserve_partition(Partition& partition, std::size_t rows, u64 width);

// Appends the row of `node`, `width` entries equal to `fill`, and returns it
// for the split to fill in. Rows go in ascending node order into a partition
// reserved for them, so earlier rows stay where they are.
inline i64* append_row(Partition& partition, i64 node, std::size_t width, i64 fill = 0) {
    const std::size_t start = partition.values.size();
    partition.values.insert(partition.values.end(), width, fill);
    partition.keys.push_back(node);
    partition.offsets.push_back(partition.values.size());
    return partition.values.data() + start;
}

// Throws std::bad_alloc when rows * width values of elem_size bytes exceed
// what this machine can hold (the product overflowing included).
void ensure_table_allocatable(u64 rows, u64 width, std::size_t elem_size);

}  // namespace quendix
