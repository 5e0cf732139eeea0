#include "utils/chunked_read.h"

#include <algorithm>

namespace quendix::chunked_read_detail {

namespace {

// The smallest read of a stream, and of a pipe or device whatever it holds.
constexpr std::size_t kMinStreamRead = std::size_t{4} << 10;
constexpr std::size_t kDeviceRead = std::size_t{64} << 10;

}  // namespace

std::size_t stream_read_size(const InputFile& file, const ChunkPlan& plan) {
    const std::uint64_t size = file.regular_size();
    const std::size_t read =
        size == 0 ? kDeviceRead
                  : static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, plan.chunk_bytes));
    return std::max(read, std::min(kMinStreamRead, plan.chunk_bytes));
}

}  // namespace quendix::chunked_read_detail
