// Any bytes as one field, through each of the four field parsers, checked
// against a plain digit-by-digit reading (integers) and against strtod on
// the accepted grammar (floats). A disagreement is a finding, as is a crash
// or a sanitizer report.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input_file.h"
#include "utils/field_parsers.h"

namespace {

using quendix::FieldError;
using quendix::fuzz::fail;
using u128 = unsigned __int128;

// The integer rule read one character at a time from the left: the first
// non-digit, or the first digit that takes the value past the limit, decides.
FieldError reference_integer(std::string_view field, bool allow_minus, u128& magnitude, bool& negative) {
    negative = false;
    if (!field.empty() && (field[0] == '+' || (allow_minus && field[0] == '-'))) {
        negative = field[0] == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) return FieldError::invalid_digit;
    const u128 limit = !allow_minus ? ~std::uint64_t{0} : negative ? (u128{1} << 63) : (u128{1} << 63) - 1;
    magnitude = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return FieldError::invalid_digit;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        if (magnitude > limit) return negative ? FieldError::too_small : FieldError::too_large;
    }
    return FieldError::none;
}

void check_i64(std::string_view field) {
    quendix::i64 got = 12345;
    const FieldError error = quendix::parse_i64(field, got);
    u128 magnitude = 0;
    bool negative = false;
    if (error != reference_integer(field, true, magnitude, negative)) fail("parse_i64 error kind");
    if (error != FieldError::none) return;
    const auto expected =
        static_cast<quendix::i64>(negative ? std::uint64_t{0} - static_cast<std::uint64_t>(magnitude)
                                           : static_cast<std::uint64_t>(magnitude));
    if (got != expected) fail("parse_i64 value");

    bool flag = false;
    if (quendix::parse_flag(field, flag) != FieldError::none || flag != (expected != 0)) fail("parse_flag");
}

void check_u64(std::string_view field) {
    quendix::u64 got = 12345;
    const FieldError error = quendix::parse_u64(field, got);
    u128 magnitude = 0;
    bool negative = false;
    if (error != reference_integer(field, false, magnitude, negative)) fail("parse_u64 error kind");
    if (error == FieldError::none && got != static_cast<std::uint64_t>(magnitude)) fail("parse_u64 value");
}

bool equals_ignoring_case(std::string_view text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

bool digits(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
}

// [+-]? then inf / infinity / nan, or digits [. digits] [e [+-] digits]
// with at least one mantissa digit.
bool float_grammar(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity") ||
        equals_ignoring_case(s, "nan"))
        return true;
    std::size_t i = 0;
    bool mantissa = digits(s, i);
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa = digits(s, i) || mantissa;
    }
    if (!mantissa) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(s, i)) return false;
    }
    return i == s.size();
}

void check_f64(std::string_view field) {
    double got = 12345.0;
    const FieldError error = quendix::parse_f64(field, got);
    const bool valid = float_grammar(field);
    if (valid != (error == FieldError::none)) fail("parse_f64 accepts exactly the grammar");
    if (!valid) {
        if (error != FieldError::invalid_float) fail("parse_f64 error kind");
        return;
    }
    const std::string text(field);
    const double expected = std::strtod(text.c_str(), nullptr);
    if (std::isnan(expected)) {
        if (!std::isnan(got) || std::signbit(got) != std::signbit(expected)) fail("parse_f64 NaN");
    } else if (std::memcmp(&got, &expected, sizeof got) != 0) {
        fail("parse_f64 value differs from strtod");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The parsers see exactly the input's bytes: ASan reports any read past them.
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    check_i64(field);
    check_u64(field);
    check_f64(field);
    return 0;
}
