/*
 * Checks that a split's table can fit in memory, then reserves its arrays before rows are
 * appended.
 */
#include "logic/generator/partition_storage.h"

#include <limits>
#include <new>

#include "base/memory_budget.h"

namespace quendix {

void ensure_table_allocatable(u64 rows, u64 width, std::size_t elem_size) {
    // Dividing first keeps rows * width from wrapping: at width 4, 2^62 rows already throw. Zero
    // width skips the division.
    if (width != 0 && rows > std::numeric_limits<u64>::max() / width) throw std::bad_alloc();
    ensure_allocatable(rows * width, elem_size);
}

void reserve_partition(Partition& partition, std::size_t rows, u64 width) {
    ensure_table_allocatable(rows, width, sizeof(i64));
    partition.keys.reserve(rows);
    partition.offsets.reserve(rows + 1);
    partition.values.reserve(static_cast<std::size_t>(rows * width));
}

}  // namespace quendix
