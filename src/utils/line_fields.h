// Integer fields of a line split by the line reader, which leaves readable
// bytes after every field: a field of an optional '-' and one to eight
// digits, the shape of nearly every field of both file formats, is parsed
// as one word; any other field goes by the full rules of parse_i64_at.
// Lines made only of such fields are read without being split at all.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <string_view>

#include "utils/field_parsers.h"
#include "utils/line_reader.h"

namespace quendix {

namespace line_fields_detail {

inline constexpr u64 kZeros = 0x3030303030303030;
inline constexpr u64 kHighNibbles = 0xF0F0F0F0F0F0F0F0;
inline constexpr u64 kLowSevenBits = 0x7F7F7F7F7F7F7F7F;

// Bit 7 of each byte of `word` that is an ASCII digit. Lines are valid
// UTF-8 or unread padding; a byte above 0xF9 may carry into the next byte's
// test, but it is itself no digit, so the lowest byte that is none is
// always found.
inline u64 digit_bytes(u64 word) {
    // A digit has high nibble 3, and still 3 after adding 6.
    const u64 nibbles = (word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4);
    const u64 off = nibbles ^ 0x3333333333333333;
    // Bit 7 of each byte where `off` is zero, without carries between bytes.
    return ~(((off & kLowSevenBits) + kLowSevenBits) | off | kLowSevenBits);
}

// The value of the `length` (1 to 8) digits in the low bytes of `word`.
inline u64 digits_value(u64 word, unsigned length) {
    // The bytes past the digits are shifted out; the freed low bytes, the
    // most significant places, become '0'.
    const unsigned unused_bits = 64 - 8 * length;
    word = (word << unused_bits) | (kZeros & ~(~u64{0} << unused_bits));
    // Pairs, then quadruples, then all eight: each step multiplies the more
    // significant half by its place and adds the other.
    word = ((word & 0x0F0F0F0F0F0F0F0F) * ((u64{10} << 8) + 1)) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * ((u64{100} << 16) + 1)) >> 16;
    return ((word & 0x0000FFFF0000FFFF) * ((u64{10000} << 32) + 1)) >> 32;
}

}  // namespace line_fields_detail

// The short form only: false for any other field, which is left to the
// full rules (and their error).
inline bool parse_short_i64(std::string_view field, i64& out) {
    using namespace line_fields_detail;
    static_assert(LineReader::kLinePadding >= 8);
    if constexpr (std::endian::native != std::endian::little) return false;
    // Fields are never empty.
    const bool negative = field[0] == '-';
    const std::size_t length = field.size() - negative;
    if (length - 1 >= 8) return false;
    u64 word;
    std::memcpy(&word, field.data() + negative, 8);
    // Every byte of the field a digit.
    const u64 field_bytes = ~u64{0} >> (64 - 8 * length);
    if ((digit_bytes(word) | ~field_bytes | u64{0x7F7F7F7F7F7F7F7F}) != ~u64{0}) return false;
    const u64 value = digits_value(word, static_cast<unsigned>(length));
    out = negative ? -static_cast<i64>(value) : static_cast<i64>(value);
    return true;
}

// A record line of the plain form nearly every line of both file formats
// takes: its kind, then `count` fields in the short form of
// parse_short_i64, each after exactly one space, and a line feed right
// after the last. Such a line splits into exactly those fields and parses
// without error, so it is read straight from its bytes: when the next line
// of `lines` is one, its values go to `out`, the reader moves past it (as
// next() would, the line's kind and field 0 included) and the result is
// true. Any other line, and a line the text's end cuts short, leaves the
// reader as it was for next().
template <std::size_t count>
bool read_plain_line(LineReader& lines, char kind, i64 (&out)[count]) {
    using namespace line_fields_detail;
    if constexpr (std::endian::native != std::endian::little) return false;
    // The longest plain line, its line feed included, lies within the
    // text: every byte it can be judged by was read from the file.
    constexpr std::size_t kLongest = 2 + count * 10;
    const std::string_view rest = lines.rest();
    if (rest.size() < kLongest || rest[0] != kind || rest[1] != ' ') return false;
    const char* p = rest.data() + 2;
    for (std::size_t i = 0; i < count; ++i) {
        const bool negative = *p == '-';
        p += negative;
        u64 word;
        std::memcpy(&word, p, 8);
        const u64 others = ~digit_bytes(word) & 0x8080808080808080;
        const unsigned length = others == 0 ? 8 : static_cast<unsigned>(std::countr_zero(others)) / 8;
        if (length == 0) return false;
        const char after = p[length];
        if (after != (i + 1 == count ? '\n' : ' ')) return false;
        const u64 value = digits_value(word, length);
        out[i] = negative ? -static_cast<i64>(value) : static_cast<i64>(value);
        p += length + 1;
    }
    lines.pass_plain_line(static_cast<std::size_t>(p - rest.data()));
    return true;
}

// Field i of a split line by the rules of parse_i64_at, short forms first.
inline FieldError parse_line_i64(std::span<const std::string_view> fields, std::size_t i, i64& out) {
    if (i < fields.size() && parse_short_i64(fields[i], out)) return FieldError::none;
    return parse_i64_at(fields, i, out);
}

}  // namespace quendix
