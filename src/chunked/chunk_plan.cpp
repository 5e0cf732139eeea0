/*
 * Picks a thread count from a file's size, rounding chunks up: with the defaults, 9 MiB makes 9
 * chunks, so 16 cores give 9 threads.
 */
#include "chunked/chunk_plan.h"

#include <algorithm>

#include "chunked/parallel.h"

namespace quendix {

unsigned threads_for_bytes(std::uint64_t bytes, const ChunkPlan& plan) {
    if (bytes == 0 || bytes < plan.parallel_from_bytes) return 1;
    const unsigned threads = plan.threads != 0 ? plan.threads : machine_threads();
    const std::uint64_t chunks = (bytes + plan.chunk_bytes - 1) / plan.chunk_bytes;
    return static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks));
}

}  // namespace quendix
