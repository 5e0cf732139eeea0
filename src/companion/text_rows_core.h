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

// The exact size of lines [0, rows) of `parts`, each value in decimal with a
// leading "-" when negative. A column must hold at least `rows` values.
std::size_t text_size(std::span<const TextPart> parts, std::size_t rows);

// Writes those lines to `out`, sized by text_size. Returns false, having
// written nothing past its end, when the lines do not fill it exactly (the
// values changed in between).
bool render_rows(std::span<const TextPart> parts, std::size_t rows, std::span<char> out);

}  // namespace quendix::companion
