// Lines of text made of literal pieces and columns of 64-bit integers: the
// export writers of quendix_tools build their files from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quendix::companion {

// One piece of every line: a literal (the same on every line) or a column of
// values, `stride` bytes apart (numpy strides, possibly 0 or negative).
struct TextPart {
    std::string_view literal;
    const char* first = nullptr;  // null for a literal
    std::ptrdiff_t stride = 0;
};

// The longest text lines [0, rows) of `parts` can take (every value 20
// bytes), or 0 when that size does not fit in a size_t.
std::size_t longest_text(std::span<const TextPart> parts, std::size_t rows);

// Writes lines [0, rows) of `parts` to `out` (sized by longest_text), each
// value in decimal with a leading "-" when negative, and returns the number of
// bytes written. A column must hold at least `rows` values.
std::size_t render_rows(std::span<const TextPart> parts, std::size_t rows, std::span<char> out);

}  // namespace quendix::companion
