#include "base/internal_error.h"

// Every text below is one the module documents to its callers, down to the
// punctuation: keep them exactly.

namespace quendix {

void throw_index_out_of_bounds(std::size_t len, std::size_t index) {
    throw InternalError("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                        std::to_string(index));
}

void throw_range_end_out_of_range(std::size_t end, std::size_t len) {
    throw InternalError("range end index " + std::to_string(end) + " out of range for slice of length " +
                        std::to_string(len));
}

void throw_missing_key() { throw InternalError("no entry found for key"); }

}  // namespace quendix

namespace quendix {

void throw_unwrap_failed(const std::string& name) {
    throw InternalError("called `Result::unwrap()` on an `Err` value: " + name);
}

}  // namespace quendix
