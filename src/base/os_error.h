// The text of a failed system call, as every I/O error of the cores reads.
#pragma once

#include <string>

namespace quendix {

// "<description> (os error N)" for the errno value `code`.
std::string os_error_text(int code);

}  // namespace quendix
