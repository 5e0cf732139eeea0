// Number parsing for the fields of the two text file formats: strict
// decimal integers, flags and floating-point literals, each with a fixed
// failure text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/list_map.h"

namespace quendix {

enum class FieldError : unsigned char {
    none,
    invalid_digit,  // "invalid digit found in string"
    too_large,      // "number too large to fit in target type"
    too_small,      // "number too small to fit in target type"
    invalid_float,  // "invalid float literal"
};

// The message a failed field reports.
const char* field_error_text(FieldError error);

// An optional single '+' or '-', then one or more ASCII digits.
FieldError parse_i64(std::string_view field, i64& out);

// An optional single '+', then one or more ASCII digits.
FieldError parse_u64(std::string_view field, u64& out);

// A signed integer field; any value but 0 is true.
FieldError parse_flag(std::string_view field, bool& out);

// Decimal floating-point text with optional sign, fraction and exponent
// (".5" and "2." included), or inf / infinity / nan in any letter case.
FieldError parse_f64(std::string_view field, double& out);

// The same rules for field `i` of a split line. The field must exist: a
// line too short for the fields its kind uses throws InternalError
// "index out of bounds: the len is {fields} but the index is {i}".
FieldError parse_i64_at(std::span<const std::string_view> fields, std::size_t i, i64& out);
FieldError parse_u64_at(std::span<const std::string_view> fields, std::size_t i, u64& out);
FieldError parse_flag_at(std::span<const std::string_view> fields, std::size_t i, bool& out);
FieldError parse_f64_at(std::span<const std::string_view> fields, std::size_t i, double& out);

}  // namespace quendix
