// How the readers and the writer cut a file into chunks and how many
// threads work on them. The defaults use every core on large files; tests
// force tiny chunks and several threads on small ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendix {

struct ChunkPlan {
    unsigned threads = 0;  // 0: every core of the machine
    std::size_t chunk_bytes = std::size_t{1} << 20;
    // Smaller files (and files that are not regular) get one thread.
    std::uint64_t parallel_from_bytes = std::uint64_t{8} << 20;
};

// The threads worth using for a file of `bytes` bytes: 1 below the plan's
// size, else the plan's threads, at most one per chunk.
unsigned threads_for_bytes(std::uint64_t bytes, const ChunkPlan& plan);

}  // namespace quendix
