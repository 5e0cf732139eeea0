// Decimal text of 64-bit integers, written straight into a caller's buffer.
// The writer formats hundreds of millions of integers per file; these skip
// the per-call range checks and the digit-counting loop of std::to_chars.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/int_arith.h"

namespace quendix {

// The longest text either function writes: "-9223372036854775808" and
// "18446744073709551615" are both 20 characters.
inline constexpr std::size_t kMaxDecimalText = 20;

namespace int_format_detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

inline constexpr std::uint64_t kPowersOfTen[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Digits of a value of at least 10, from its bit length: 1233 / 4096 is
// just above log10(2), so the estimate is the count or one less.
inline std::size_t decimal_length(std::uint64_t value) {
    const std::size_t estimate = (static_cast<std::size_t>(std::bit_width(value)) * 1233) >> 12;
    return estimate + (value >= kPowersOfTen[estimate] ? 1 : 0);
}

// Fills the digits of `value` backwards, ending just before `end`, two at a
// time; 32-bit division is cheaper once the value fits.
template <class Unsigned>
inline void digits_backwards(char* end, Unsigned value) {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(end - 2, kDigitPairs + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

// Four zero-padded digits of each of two values below 10^4 (one per
// 32-bit lane, the first in the low lane), one digit per byte in memory
// order on a little-endian machine, not yet turned into ASCII. Each step
// splits every lane in two by multiplying with a scaled reciprocal, so no
// digit costs a branch: 2-digit halves, then single digits. The
// reciprocals are exact for the lane ranges used (below 10^4: 10486 / 2^20;
// below 100: 103 / 2^10).
inline std::uint64_t two_times_four_digits(std::uint64_t lanes) {
    const std::uint64_t hundreds = (lanes * 10486 >> 20) & 0x0000007F0000007Full;
    lanes = hundreds | (lanes - 100 * hundreds) << 16;
    const std::uint64_t tens = (lanes * 103 >> 10) & 0x000F000F000F000Full;
    return tens | (lanes - 10 * tens) << 8;
}

// The eight zero-padded digits of a value below 10^8, laid out as above.
inline std::uint64_t eight_digits(std::uint64_t value) {
    return two_times_four_digits(value / 10000 | (value % 10000) << 32);
}

// A space and the value whose four zero-padded digits are `digits`. Needs
// room for five bytes.
inline char* spaced_four_digits(char* out, std::uint32_t digits) {
    const int zero_bits = std::countr_zero(digits | std::uint32_t{1} << 24) & ~7;
    const std::uint32_t text = (digits | 0x30303030u) >> zero_bits;
    *out = ' ';
    std::memcpy(out + 1, &text, 4);
    return out + 5 - zero_bits / 8;
}

}  // namespace int_format_detail

// Writes `value` at `out` and returns the end of its text. `out` needs room
// for kMaxDecimalText bytes: a short value may scribble on a few bytes past
// its end.
inline char* format_decimal(char* out, std::uint64_t value) {
    using namespace int_format_detail;
    if constexpr (std::endian::native == std::endian::little) {
        // Almost every value of a generated file is this small: all eight
        // digits are made and stored at once, the leading zeros shifted
        // out first, so the digit count causes no mispredicted branches.
        if (value < 100000000) {
            // The leading zero digits are the low zero bytes; the last
            // digit always stays, even for 0.
            const std::uint64_t digits = eight_digits(value);
            const int zero_bits = std::countr_zero(digits | std::uint64_t{1} << 56) & ~7;
            const std::uint64_t text = (digits | 0x3030303030303030ull) >> zero_bits;
            std::memcpy(out, &text, 8);
            return out + 8 - zero_bits / 8;
        }
    }
    if (value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    char* const end = out + decimal_length(value);
    if (value <= UINT32_MAX) {
        digits_backwards(end, static_cast<std::uint32_t>(value));
    } else {
        digits_backwards(end, value);
    }
    return end;
}

inline char* format_decimal(char* out, std::int64_t value) {
    if (value < 0) {
        *out++ = '-';
        return format_decimal(out, magnitude(value));
    }
    return format_decimal(out, static_cast<std::uint64_t>(value));
}

// A space before each value; needs room for (1 + kMaxDecimalText) bytes per
// value. Generated capacities and costs are mostly below 10^4, and two of
// those share one split into digits, which nearly halves the work per value.
inline char* format_spaced_list(char* out, std::span<const std::int64_t> values) {
    using namespace int_format_detail;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < values.size(); i += 2) {
            // Negative values turn huge here and take the general path.
            const auto first = static_cast<std::uint64_t>(values[i]);
            const auto second = static_cast<std::uint64_t>(values[i + 1]);
            if (first < 10000 && second < 10000) {
                const std::uint64_t digits = two_times_four_digits(first | second << 32);
                out = spaced_four_digits(out, static_cast<std::uint32_t>(digits));
                out = spaced_four_digits(out, static_cast<std::uint32_t>(digits >> 32));
            } else {
                *out++ = ' ';
                out = format_decimal(out, values[i]);
                *out++ = ' ';
                out = format_decimal(out, values[i + 1]);
            }
        }
    }
    for (; i < values.size(); ++i) {
        *out++ = ' ';
        out = format_decimal(out, values[i]);
    }
    return out;
}

}  // namespace quendix
