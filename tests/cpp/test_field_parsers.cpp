/*
 * Runs tables of texts through the parsers for signed, unsigned, flag and floating-point fields
 * and compares the returned error and the stored number. A parser returns a FieldError and writes
 * its result through a reference, which most tests preset so that they can also see whether it was
 * written; after a failed integer or floating-point parse the preset must survive. The last tests
 * pin the error texts and the variants that pick a field by position, which throw InternalError
 * when the position is past the end. The tests share only the limits below, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/internal_error.h"
#include "utils/field_parsers.h"

namespace quendix {
namespace {

// The negative range reaches one further than the positive one, so the sign matters to the range
// check: 9223372036854775808 is too large, yet with a minus it is exactly kMin.
constexpr i64 kMin = std::numeric_limits<i64>::min();
constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr u64 kMaxU = std::numeric_limits<u64>::max();

// On rows that expect an error, value is a filler and is not compared.
struct SignedCase {
    const char* text;
    FieldError error;
    i64 value;
};

TEST(ParseI64, AcceptsAndRejects) {
    // Where a text has two faults, the leftmost counts: in 99999999999999999999x the 19th nine
    // already exceeds kMax, before the x, while in 12x99999999999999999999 the x comes while the
    // number is still 12. Leading zeros add length but no magnitude, so they must not count as
    // overflow.
    const std::vector<SignedCase> cases = {
        {"0", FieldError::none, 0},
        {"-0", FieldError::none, 0},
        {"+1", FieldError::none, 1},
        {"05", FieldError::none, 5},
        {"000000000000000000000000042", FieldError::none, 42},
        {"-17", FieldError::none, -17},
        {"9223372036854775807", FieldError::none, kMax},
        {"-9223372036854775808", FieldError::none, kMin},
        {"+9223372036854775807", FieldError::none, kMax},
        {"9223372036854775808", FieldError::too_large, 0},
        {"99999999999999999999", FieldError::too_large, 0},
        {"-9223372036854775809", FieldError::too_small, 0},
        {"-99999999999999999999", FieldError::too_small, 0},
        {"", FieldError::invalid_digit, 0},
        {"+", FieldError::invalid_digit, 0},
        {"-", FieldError::invalid_digit, 0},
        {"++1", FieldError::invalid_digit, 0},
        {"+-1", FieldError::invalid_digit, 0},
        {"1.5", FieldError::invalid_digit, 0},
        {"1e3", FieldError::invalid_digit, 0},
        {"0x10", FieldError::invalid_digit, 0},
        {"1,000", FieldError::invalid_digit, 0},
        {"x", FieldError::invalid_digit, 0},
        {"\xC2\xB2", FieldError::invalid_digit, 0},  // superscript two is no ASCII digit
        // The first offending character from the left decides.
        {"99999999999999999999x", FieldError::too_large, 0},
        {"12x99999999999999999999", FieldError::invalid_digit, 0},
        {"-99999999999999999999x", FieldError::too_small, 0},
    };
    for (const SignedCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 12345, so a parser that succeeds without storing its result is caught as
        // well as one that writes on failure.
        i64 value = 12345;
        EXPECT_EQ(parse_i64(c.text, value), c.error);
        EXPECT_EQ(value, c.error == FieldError::none ? c.value : 12345);
    }
}

struct UnsignedCase {
    const char* text;
    FieldError error;
    u64 value;
};

TEST(ParseU64, AcceptsAndRejects) {
    // A minus is an invalid digit here even in -0, whose value would fit, so a negative number is
    // never reported as too small. The limit is tested from both sides: 18446744073709551615 is
    // accepted, also behind two zeros, and one more is too large.
    const std::vector<UnsignedCase> cases = {
        {"0", FieldError::none, 0},
        {"+7", FieldError::none, 7},
        {"18446744073709551615", FieldError::none, kMaxU},
        {"0018446744073709551615", FieldError::none, kMaxU},
        {"18446744073709551616", FieldError::too_large, 0},
        {"-1", FieldError::invalid_digit, 0},
        {"-0", FieldError::invalid_digit, 0},
        {"-", FieldError::invalid_digit, 0},
        {"+", FieldError::invalid_digit, 0},
        {"1a", FieldError::invalid_digit, 0},
    };
    for (const UnsignedCase& c : cases) {
        SCOPED_TRACE(c.text);
        u64 value = 12345;
        EXPECT_EQ(parse_u64(c.text, value), c.error);
        EXPECT_EQ(value, c.error == FieldError::none ? c.value : 12345u);
    }
}

TEST(ParseFlag, NonzeroIsTrue) {
    const std::vector<std::pair<const char*, bool>> cases = {{"0", false}, {"-0", false}, {"+0", false},
                                                             {"1", true},  {"2", true},   {"-1", true}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Starting from the opposite answer makes a parser that leaves the flag unwritten fail on
        // every row.
        bool value = !expected;
        EXPECT_EQ(parse_flag(text, value), FieldError::none);
        EXPECT_EQ(value, expected);
    }
    bool value = false;
    // A flag is read as a number, so words are rejected and a number out of range is an error
    // rather than simply nonzero.
    EXPECT_EQ(parse_flag("true", value), FieldError::invalid_digit);
    EXPECT_EQ(parse_flag("99999999999999999999", value), FieldError::too_large);
}

TEST(ParseF64, DecimalForms) {
    // A magnitude out of range is not an error for a double: 1e400 becomes infinity and 1e-400
    // becomes zero. A zero mantissa stays zero whatever its exponent, even one too long for an
    // integer type. 4.9e-324 is the smallest denormal and must not be flushed to zero.
    const std::vector<std::pair<const char*, double>> cases = {
        {"0", 0.0},
        {"0.25", 0.25},
        {"+0.25", 0.25},
        {"-1e-3", -1e-3},
        {".5", 0.5},
        {"2.", 2.0},
        {"-.5", -0.5},
        {"1E3", 1000.0},
        {"1e+3", 1000.0},
        {"0.1", 0.1},
        {"0.0000001", 1e-7},
        {"1000000000000000000000", 1e21},
        {"00012.5000", 12.5},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"0e999999999999999999999", 0.0},
        {"4.9e-324", 4.9e-324},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        double value = 99.0;
        EXPECT_EQ(parse_f64(text, value), FieldError::none);
        EXPECT_EQ(value, expected);
    }
}

// Everything written in plain positional notation reads back exactly,
// including the extremes whose text runs to hundreds of digits.
TEST(ParseF64, ReadsPositionalShortestTextBack) {
    const std::vector<double> values = {0.1,
                                        1.0 / 3.0,
                                        123456.789,
                                        1e21,
                                        1e-7,
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::min(),
                                        std::numeric_limits<double>::denorm_min(),
                                        -std::numeric_limits<double>::max()};
    for (double expected : values) {
        // The longest texts here are a little over 300 characters: the largest double has 309
        // digits before the point, and the smallest denormal has its first nonzero digit at
        // decimal place 324.
        char text[1100];
        // Without a precision argument to_chars writes the shortest digits that identify the
        // value, so exact equality can be demanded below.
        const auto [end, ec] = std::to_chars(text, text + sizeof text, expected, std::chars_format::fixed);
        ASSERT_EQ(ec, std::errc());
        // to_chars adds no terminating null, so the field's length has to come from the end
        // pointer.
        const std::string_view field(text, static_cast<std::size_t>(end - text));
        SCOPED_TRACE(std::string(field));
        double value = 0.0;
        EXPECT_EQ(parse_f64(field, value), FieldError::none);
        EXPECT_EQ(value, expected);
    }
}

TEST(ParseF64, SignOfZeroIsKept) {
    double value = 1.0;
    ASSERT_EQ(parse_f64("-0", value), FieldError::none);
    // Negative zero compares equal to 0.0, so only the sign bit can show that the minus was kept;
    // the second text reaches zero by underflow instead.
    EXPECT_TRUE(std::signbit(value));
    ASSERT_EQ(parse_f64("-1e-400", value), FieldError::none);
    EXPECT_TRUE(std::signbit(value));
    EXPECT_EQ(value, 0.0);
}

TEST(ParseF64, WordsInAnyCase) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, double>> infinite = {
        {"inf", inf}, {"INF", inf}, {"+Inf", inf}, {"-inf", -inf}, {"infinity", inf}, {"-InFiNiTy", -inf}};
    for (const auto& [text, expected] : infinite) {
        SCOPED_TRACE(text);
        double value = 0.0;
        EXPECT_EQ(parse_f64(text, value), FieldError::none);
        EXPECT_EQ(value, expected);
    }
    for (const char* text : {"nan", "NaN", "NAN", "+nan", "-nan"}) {
        SCOPED_TRACE(text);
        double value = 0.0;
        EXPECT_EQ(parse_f64(text, value), FieldError::none);
        // NaN is unequal even to itself, so EXPECT_EQ could not pass here; the sign of the NaN is
        // left unchecked.
        EXPECT_TRUE(std::isnan(value));
    }
}

TEST(ParseF64, RejectsEverythingElse) {
    // Several of these are accepted by strtod, such as 0x10 and nan(1), or would be by a parser
    // that stops at the first bad character, such as 1.5.2 and 1f. The whole field has to match,
    // and an exponent needs digits both before it and after its sign.
    for (const char* text : {"",          "+",      "-",    ".",   "e5",    ".e5",  "1e", "1e+", "1e-",
                             "1.5.2",     "1..5",   "--1",  "+-1", "0x1p3", "0x10", "1f", "1d",  "infinit",
                             "infinityy", "nan(1)", "nana", "in",  "1 000", "1,5",  "١"}) {
        SCOPED_TRACE(text);
        double value = 7.0;
        EXPECT_EQ(parse_f64(text, value), FieldError::invalid_float);
        EXPECT_EQ(value, 7.0);
    }
}

TEST(FieldErrorText, Messages) {
    // These compare the full text, so any rewording of a message has to be made here too.
    EXPECT_STREQ(field_error_text(FieldError::invalid_digit), "invalid digit found in string");
    EXPECT_STREQ(field_error_text(FieldError::too_large), "number too large to fit in target type");
    EXPECT_STREQ(field_error_text(FieldError::too_small), "number too small to fit in target type");
    EXPECT_STREQ(field_error_text(FieldError::invalid_float), "invalid float literal");
}

TEST(ParseAt, MissingFieldNamesLenAndIndex) {
    const std::vector<std::string_view> fields = {"a", "1", "x"};
    i64 value = 0;
    EXPECT_EQ(parse_i64_at(fields, 1, value), FieldError::none);
    EXPECT_EQ(value, 1);
    // An existing bad field reports its parse error, not a missing one.
    EXPECT_EQ(parse_i64_at(fields, 2, value), FieldError::invalid_digit);
    try {
        parse_i64_at(fields, 5, value);
        // Without this line a call that returned normally would let the test pass with the message
        // unchecked.
        FAIL() << "no exception";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "index out of bounds: the len is 3 but the index is 5");
    }
    u64 unsigned_value = 0;
    bool flag = false;
    double real = 0.0;
    // Index 3 equals the number of fields, so it is the first one out of range and would expose a
    // bounds check that is off by one.
    EXPECT_THROW(parse_u64_at(fields, 3, unsigned_value), InternalError);
    EXPECT_THROW(parse_flag_at(fields, 3, flag), InternalError);
    EXPECT_THROW(parse_f64_at(fields, 3, real), InternalError);
}

}  // namespace
}  // namespace quendix
