#include "companion/text_rows_core.h"

#include <array>
#include <cstring>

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

int digit_count(std::uint64_t value) {
    int digits = 1;
    while (value >= 10000) {
        value /= 10000;
        digits += 4;
    }
    return digits + (value >= 10) + (value >= 100) + (value >= 1000);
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

// Writes `value` before `limit`; returns the end of its text, or null when it does not fit.
char* write_value(char* out, const char* limit, std::int64_t value) {
    std::uint64_t rest = magnitude(value);
    const int digits = digit_count(rest);
    if (limit - out < digits + (value < 0)) return nullptr;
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

std::size_t text_size(std::span<const TextPart> parts, std::size_t rows) {
    std::size_t size = 0;
    for (const TextPart& part : parts) {
        if (part.first == nullptr) {
            size += part.literal.size() * rows;
            continue;
        }
        for (std::size_t row = 0; row < rows; ++row) {
            const std::int64_t value = value_at(part, row);
            size += static_cast<std::size_t>(digit_count(magnitude(value))) + (value < 0);
        }
    }
    return size;
}

bool render_rows(std::span<const TextPart> parts, std::size_t rows, std::span<char> text) {
    char* out = text.data();
    const char* limit = text.data() + text.size();
    for (std::size_t row = 0; row < rows; ++row) {
        for (const TextPart& part : parts) {
            if (part.first == nullptr) {
                if (static_cast<std::size_t>(limit - out) < part.literal.size()) return false;
                std::memcpy(out, part.literal.data(), part.literal.size());
                out += part.literal.size();
            } else {
                out = write_value(out, limit, value_at(part, row));
                if (out == nullptr) return false;
            }
        }
    }
    return out == limit;
}

}  // namespace quendix::companion
