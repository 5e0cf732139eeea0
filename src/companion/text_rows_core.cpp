#include "companion/text_rows_core.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace quendix::companion {

namespace {

std::int64_t value_at(const TextPart& part, std::size_t row) {
    std::int64_t value;
    std::memcpy(&value, part.first + static_cast<std::ptrdiff_t>(row) * part.stride, sizeof value);
    return value;
}

// The magnitude of any int64, the minimum included (two's-complement negation in uint64).
std::uint64_t magnitude(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1 : bits;
}

// The longest decimal text of an int64: a sign and 19 digits.
constexpr std::size_t kLongestValue = 20;

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (auto& entry : powers) {
        entry = power;
        power *= 10;  // wraps after 10^19, which is never read
    }
    return powers;
}();

// Decimal digits of `value`: log10 estimated from the bit length (1233 / 4096
// is just above log10(2)), then corrected by one comparison.
int digit_count(std::uint64_t value) {
    const std::uint64_t odd = value | 1;  // the same digits, and 0 counts as one
    const int bits = 64 - std::countl_zero(odd);
    const int estimate = (bits * 1233) >> 12;
    return estimate + 1 - (odd < kPowersOfTen[static_cast<std::size_t>(estimate)]);
}

// "00" to "99": the digits are written two at a time from the right.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes `value` (at most kLongestValue bytes); returns the end of its text.
char* write_value(char* out, std::int64_t value) {
    std::uint64_t rest = magnitude(value);
    const int digits = digit_count(rest);
    if (value < 0) *out++ = '-';
    char* end = out + digits;
    char* cursor = end;
    while (rest >= 100) {
        cursor -= 2;
        std::memcpy(cursor, &kDigitPairs[2 * (rest % 100)], 2);
        rest /= 100;
    }
    if (rest >= 10) {
        std::memcpy(cursor - 2, &kDigitPairs[2 * rest], 2);
    } else {
        cursor[-1] = static_cast<char>('0' + rest);
    }
    return end;
}

}  // namespace

std::size_t longest_text(std::span<const TextPart> parts, std::size_t rows) {
    std::size_t line = 0;
    for (const TextPart& part : parts) line += part.first == nullptr ? part.literal.size() : kLongestValue;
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
                out = write_value(out, value_at(part, row));
            }
        }
    }
    return static_cast<std::size_t>(out - text.data());
}

}  // namespace quendix::companion
