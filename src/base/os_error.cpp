#include "base/os_error.h"

#include <cstring>

namespace quendix {

namespace {

// strerror_r comes in a GNU flavour (returns the text) and an XSI flavour
// (fills the buffer); these two overloads accept either.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int, const char* buffer) { return buffer; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* description = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quendix
