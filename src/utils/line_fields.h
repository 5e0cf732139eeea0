// Integer fields of a line split by the line reader, which leaves readable
// bytes after every field: a field of an optional '-' and one to eight
// digits, the shape of nearly every field of both file formats, is parsed
// as one word; any other field goes by the full rules of parse_i64_at.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <string_view>

#include "utils/field_parsers.h"
#include "utils/line_reader.h"

namespace quendix {

// The short form only: false for any other field, which is left to the
// full rules (and their error).
inline bool parse_short_i64(std::string_view field, i64& out) {
    static_assert(LineReader::kLinePadding >= 8);
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr u64 kZeros = 0x3030303030303030;
    constexpr u64 kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    // Fields are never empty.
    const bool negative = field[0] == '-';
    const std::size_t length = field.size() - negative;
    if (length - 1 >= 8) return false;
    u64 word;
    std::memcpy(&word, field.data() + negative, 8);
    // The bytes past the field are shifted out; the freed low bytes, the
    // most significant places, become '0'.
    const unsigned unused_bits = 64 - 8 * static_cast<unsigned>(length);
    word = (word << unused_bits) | (kZeros & ~(~u64{0} << unused_bits));
    // Every byte a digit: high nibble 3, and still 3 after adding 6. Lines
    // are valid UTF-8, so no byte is above 0xF4 and adding 6 carries into
    // no neighbour.
    if (((word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4)) != 0x3333333333333333)
        return false;
    // Pairs, then quadruples, then all eight: each step multiplies the more
    // significant half by its place and adds the other.
    word = ((word & 0x0F0F0F0F0F0F0F0F) * ((u64{10} << 8) + 1)) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * ((u64{100} << 16) + 1)) >> 16;
    const u64 value = ((word & 0x0000FFFF0000FFFF) * ((u64{10000} << 32) + 1)) >> 32;
    out = negative ? -static_cast<i64>(value) : static_cast<i64>(value);
    return true;
}

// Field i of a split line by the rules of parse_i64_at, short forms first.
inline FieldError parse_line_i64(std::span<const std::string_view> fields, std::size_t i, i64& out) {
    if (i < fields.size() && parse_short_i64(fields[i], out)) return FieldError::none;
    return parse_i64_at(fields, i, out);
}

}  // namespace quendix
