// Faulting in the pages of fresh memory ahead of writing it.
#pragma once

#include <cstddef>

namespace quendix {

// Asks the kernel to fault in, ready for writing, the whole pages within
// [start, start + bytes): one call instead of a page fault per page, about
// a quarter cheaper for a large fresh array, and several threads may do it
// for their own parts at once. Does nothing where the kernel cannot.
void populate_pages(void* start, std::size_t bytes);

}  // namespace quendix
