// Refuses allocations that cannot succeed on this machine before they are
// tried, so that an absurd size from a file or an argument ends in
// std::bad_alloc (MemoryError in Python) instead of an out-of-memory kill.
//
// The rule: every allocation whose size comes from outside (K, K x nodes,
// K x arcs, a count from a file header, the items of a Python result built
// from such a size) goes through ensure_allocatable first, with the
// physical memory as the budget, and the product is checked for overflow.
// A count that is only a sizing hint (a header's arc count) is capped by
// what the file could hold instead. Work that needs nothing sized by K (K
// with empty data) allocates nothing and so never fails this way, and the
// documented errors that come first (K = 0 dividing by zero) keep their
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace quendix {

// The most bytes one call may ask for: the machine's physical memory.
std::uint64_t memory_budget_bytes();

// Whether count elements of elem_size bytes stay within the budget
// (overflow included).
bool allocatable(std::uint64_t count, std::size_t elem_size);

// Throws std::bad_alloc when they do not.
void ensure_allocatable(std::uint64_t count, std::size_t elem_size);

// A refusal that can say what was asked for and what there is: the binding
// makes it a MemoryError with this one-line text.
class MemoryRefused : public std::bad_alloc {
public:
    explicit MemoryRefused(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // copied without throwing
};

}  // namespace quendix
