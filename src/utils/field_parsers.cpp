#include "utils/field_parsers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "base/int_arith.h"
#include "base/internal_error.h"

namespace quendix {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nineteen digits can overflow 64 bits, eighteen cannot; shorter fields take
// the unchecked loop.
constexpr std::size_t kSafeDigits = 18;

// Digits of a field after its sign. Errors are reported for the first
// offending character from the left, as a digit-by-digit reader would meet
// them: "9999999999999999999x" is too large, "12x99999999999999999999" is
// an invalid digit.
FieldError accumulate_up(std::string_view digits, u64 limit, u64& out) {
    if (digits.empty()) return FieldError::invalid_digit;
    u64 value = 0;
    if (digits.size() <= kSafeDigits) {
        for (char c : digits) {
            if (!is_digit(c)) return FieldError::invalid_digit;
            value = value * 10 + static_cast<u64>(c - '0');
        }
        if (value > limit) return FieldError::too_large;
        out = value;
        return FieldError::none;
    }
    for (char c : digits) {
        if (!is_digit(c)) return FieldError::invalid_digit;
        const u64 digit = static_cast<u64>(c - '0');
        if (value > (limit - digit) / 10) return FieldError::too_large;
        value = value * 10 + digit;
    }
    out = value;
    return FieldError::none;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Checks the decimal grammar digits [. digits] [e [sign] digits] with at
// least one mantissa digit, and estimates the decimal exponent of the
// leading nonzero digit (for telling overflow from underflow).
bool scan_decimal(std::string_view text, long long& magnitude, bool& all_zero) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    std::size_t mantissa_digits = 0;
    long long first_nonzero = 0;  // decimal exponent of the leading nonzero digit, before scaling
    all_zero = true;
    const std::size_t int_start = i;
    while (i < n && is_digit(text[i])) ++i;
    const std::size_t int_digits = i - int_start;
    mantissa_digits += int_digits;
    for (std::size_t k = int_start; k < i; ++k) {
        if (text[k] != '0') {
            all_zero = false;
            first_nonzero = static_cast<long long>(i - k) - 1;
            break;
        }
    }
    if (i < n && text[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        while (i < n && is_digit(text[i])) ++i;
        mantissa_digits += i - frac_start;
        if (all_zero) {
            for (std::size_t k = frac_start; k < i; ++k) {
                if (text[k] != '0') {
                    all_zero = false;
                    first_nonzero = -static_cast<long long>(k - frac_start) - 1;
                    break;
                }
            }
        }
    }
    if (mantissa_digits == 0) return false;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        const std::size_t exp_start = i;
        constexpr long long kExponentCap = 1'000'000'000;
        while (i < n && is_digit(text[i])) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == exp_start) return false;
        if (negative) exponent = -exponent;
    }
    if (i != n) return false;
    magnitude = first_nonzero + exponent;
    return true;
}

}  // namespace

const char* field_error_text(FieldError error) {
    switch (error) {
        case FieldError::none:
            return "";
        case FieldError::invalid_digit:
            return "invalid digit found in string";
        case FieldError::too_large:
            return "number too large to fit in target type";
        case FieldError::too_small:
            return "number too small to fit in target type";
        case FieldError::invalid_float:
            return "invalid float literal";
    }
    return "";
}

namespace {

// Shared by parse_i64 and parse_i64_at, so that the hot per-field path is
// one call.
inline FieldError parse_signed(std::string_view field, i64& out) {
    constexpr u64 kMaxPositive = static_cast<u64>(std::numeric_limits<i64>::max());
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        field.remove_prefix(1);
    }
    // The common short field, without overflow checks (field.size() - 1
    // wraps for an empty field, which takes the general path).
    if (field.size() - 1 < kSafeDigits) {
        u64 value = 0;
        for (char c : field) {
            const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
            if (digit > 9) return FieldError::invalid_digit;
            value = value * 10 + digit;
        }
        out = signed_amount(value, negative);
        return FieldError::none;
    }
    u64 magnitude = 0;
    const FieldError error = accumulate_up(field, negative ? kMaxPositive + 1 : kMaxPositive, magnitude);
    if (error == FieldError::too_large && negative) return FieldError::too_small;
    if (error != FieldError::none) return error;
    // Two's complement negation also maps 2^63 onto the minimum.
    out = signed_amount(magnitude, negative);
    return FieldError::none;
}

}  // namespace

FieldError parse_i64(std::string_view field, i64& out) { return parse_signed(field, out); }

FieldError parse_u64(std::string_view field, u64& out) {
    if (!field.empty() && field[0] == '+') field.remove_prefix(1);
    return accumulate_up(field, std::numeric_limits<u64>::max(), out);
}

FieldError parse_flag(std::string_view field, bool& out) {
    i64 value = 0;
    const FieldError error = parse_i64(field, value);
    if (error == FieldError::none) out = value != 0;
    return error;
}

FieldError parse_f64(std::string_view field, double& out) {
    std::string_view body = field;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return FieldError::none;
    }
    if (equals_ignoring_case(body, "nan")) {
        out = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
        return FieldError::none;
    }
    long long magnitude = 0;
    bool all_zero = true;
    // The grammar is checked here because from_chars alone also takes
    // "nan(...)" payloads and reports no position for a bad exponent.
    if (!scan_decimal(body, magnitude, all_zero)) return FieldError::invalid_float;
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = (!all_zero && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return FieldError::invalid_float;
    }
    out = negative ? -value : value;
    return FieldError::none;
}

namespace {

std::string_view existing_field(std::span<const std::string_view> fields, std::size_t i) {
    if (i >= fields.size()) throw_index_out_of_bounds(fields.size(), i);
    return fields[i];
}

}  // namespace

FieldError parse_i64_at(std::span<const std::string_view> fields, std::size_t i, i64& out) {
    return parse_signed(existing_field(fields, i), out);
}

FieldError parse_u64_at(std::span<const std::string_view> fields, std::size_t i, u64& out) {
    return parse_u64(existing_field(fields, i), out);
}

FieldError parse_flag_at(std::span<const std::string_view> fields, std::size_t i, bool& out) {
    return parse_flag(existing_field(fields, i), out);
}

FieldError parse_f64_at(std::span<const std::string_view> fields, std::size_t i, double& out) {
    return parse_f64(existing_field(fields, i), out);
}

}  // namespace quendix
