// Large result buffers are backed by huge pages where the system offers
// them on request: one fault per 2 MiB instead of one per 4 KiB, which
// otherwise dominates the time spent filling a fresh multi-hundred-MiB
// buffer. Only advice: nothing changes when it is not taken.
#pragma once

#include <cstddef>

namespace quendix {

void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace quendix
