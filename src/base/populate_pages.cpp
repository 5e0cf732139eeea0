#include "base/populate_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quendix {

namespace {

// Linux 5.14; older headers lack the name.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

}  // namespace

void populate_pages(void* start, std::size_t bytes) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    // An older kernel answers EINVAL: the pages then fault as they are written.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
}

}  // namespace quendix
