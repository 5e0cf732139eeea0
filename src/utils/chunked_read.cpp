#include "utils/chunked_read.h"

#include <algorithm>

namespace quendix::chunked_read_detail {

namespace {

// The smallest read of a stream, and of a pipe or device whatever it holds.
constexpr std::size_t kMinStreamRead = std::size_t{4} << 10;
constexpr std::size_t kDeviceRead = std::size_t{64} << 10;

}  // namespace

std::size_t stream_read_size(const InputFile& file, const ReadPlan& plan) {
    const std::uint64_t size = file.regular_size();
    const std::size_t read =
        size == 0 ? kDeviceRead
                  : static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, plan.chunk_bytes));
    return std::max(read, std::min(kMinStreamRead, plan.chunk_bytes));
}

unsigned threads_for(const InputFile& file, const ReadPlan& plan) {
    const std::uint64_t size = file.regular_size();
    if (size == 0 || size < plan.parallel_from_bytes) return 1;
    const unsigned threads = plan.threads != 0 ? plan.threads : machine_threads();
    const std::uint64_t chunks = (size + plan.chunk_bytes - 1) / plan.chunk_bytes;
    return static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks));
}

}  // namespace quendix::chunked_read_detail
