// Refuses allocations that cannot succeed on this machine before they are
// tried, so that an absurd size from a file or an argument ends in
// std::bad_alloc (MemoryError in Python) instead of an out-of-memory kill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendix {

// The most bytes one call may ask for: the machine's physical memory.
std::uint64_t memory_budget_bytes();

// Throws std::bad_alloc when count elements of elem_size bytes exceed the budget
// (overflow included).
void ensure_allocatable(std::uint64_t count, std::size_t elem_size);

}  // namespace quendix
