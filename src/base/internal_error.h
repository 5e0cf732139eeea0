// The exception a core throws when one of its preconditions is violated.
// The binding layer turns it into the module's internal-error exception,
// carrying the message unchanged.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quendix {

class InternalError : public std::runtime_error {
public:
    explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

// "index out of bounds: the len is {len} but the index is {index}"
[[noreturn]] void throw_index_out_of_bounds(std::size_t len, std::size_t index);

// "range end index {end} out of range for slice of length {len}"
[[noreturn]] void throw_range_end_out_of_range(std::size_t end, std::size_t len);

// "no entry found for key"
[[noreturn]] void throw_missing_key();

}  // namespace quendix

namespace quendix {

// An error value met where a result was required:
// "called `Result::unwrap()` on an `Err` value: {name}"
[[noreturn]] void throw_unwrap_failed(const std::string& name);

}  // namespace quendix
