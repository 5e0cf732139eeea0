// A file read every way the readers can read it must give one answer: one
// thread with its usual reads or with reads of a few bytes, and several
// threads over chunks of a few bytes, so that lines, line ends and
// characters fall across chunk edges at every offset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "read_outcome.h"
#include "utils/chunked_read.h"

namespace quendix::testing {

// The plans worth trying on a file of `size` bytes; the first is the usual
// one. Tiny chunks are kept to files they cut into a few thousand pieces.
inline std::vector<ChunkPlan> every_plan(std::uint64_t size) {
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    std::vector<ChunkPlan> plans = {ChunkPlan{}};
    for (std::size_t read : {1, 3, 64}) {
        if (size / read <= 20000) plans.push_back(ChunkPlan{1, read, kNever});
    }
    const std::vector<std::pair<unsigned, std::size_t>> parallel = {{2, 1},  {3, 2},  {4, 5},
                                                                    {2, 16}, {3, 64}, {2, 4096}};
    for (const auto& [threads, chunk] : parallel) {
        if (size / chunk <= 5000) plans.push_back(ChunkPlan{threads, chunk, 0});
    }
    return plans;
}

// Reads `path` every way and expects one answer; returns it.
template <class Read, class Render>
std::string read_every_way(const std::string& path, Read read, Render render) {
    std::error_code ignored;
    const std::uint64_t size = std::filesystem::file_size(path, ignored);
    const std::vector<ChunkPlan> plans = every_plan(size == static_cast<std::uint64_t>(-1) ? 0 : size);
    const std::string usual = describe_read(path, plans[0], read, render);
    for (std::size_t i = 1; i < plans.size(); ++i) {
        EXPECT_EQ(describe_read(path, plans[i], read, render), usual)
            << "threads " << plans[i].threads << ", chunks of " << plans[i].chunk_bytes << " bytes";
    }
    return usual;
}

}  // namespace quendix::testing
