#include "companion/text_rows_core.h"

#include <cstring>
#include <limits>

#include "base/int_format.h"

namespace quendix::companion {

namespace {

std::int64_t value_at(const TextPart& part, std::size_t row) {
    std::int64_t value;
    std::memcpy(&value, part.first + static_cast<std::ptrdiff_t>(row) * part.stride, sizeof value);
    return value;
}

}  // namespace

std::size_t longest_text(std::span<const TextPart> parts, std::size_t rows) {
    std::size_t line = 0;
    for (const TextPart& part : parts) line += part.first == nullptr ? part.literal.size() : kMaxDecimalText;
    if (line != 0 && rows > std::numeric_limits<std::size_t>::max() / line) return 0;
    return line * rows;
}

std::size_t render_rows(std::span<const TextPart> parts, std::size_t rows, std::span<char> text) {
    char* out = text.data();
    for (std::size_t row = 0; row < rows; ++row) {
        for (const TextPart& part : parts) {
            if (part.first == nullptr) {
                std::memcpy(out, part.literal.data(), part.literal.size());
                out += part.literal.size();
            } else {
                out = format_decimal(out, value_at(part, row));
            }
        }
    }
    return static_cast<std::size_t>(out - text.data());
}

}  // namespace quendix::companion
