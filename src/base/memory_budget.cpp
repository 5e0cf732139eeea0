#include "base/memory_budget.h"

#include <unistd.h>

#include <new>

namespace quendix {

std::uint64_t memory_budget_bytes() {
#ifdef QUENDIX_MEMORY_BUDGET_BYTES
    // Builds that run under a small memory limit (the fuzzers) set their own
    // budget, so that a size the machine could hold but the limit cannot is
    // still refused here rather than reported as a crash.
    return QUENDIX_MEMORY_BUDGET_BYTES;
#else
    static const std::uint64_t budget = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 34;
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }();
    return budget;
#endif
}

bool allocatable(std::uint64_t count, std::size_t elem_size) {
    return elem_size == 0 || count <= memory_budget_bytes() / elem_size;
}

void ensure_allocatable(std::uint64_t count, std::size_t elem_size) {
    if (!allocatable(count, elem_size)) throw std::bad_alloc();
}

}  // namespace quendix
