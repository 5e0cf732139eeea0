// Reads a default from the signature line that begins a docstring
// ("f(a, b=0.8, c=True)"), at compile time, so each default the binder
// takes from GeneratorSettings can be checked against the text users read.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/core_types.h"

namespace quendix::signature {

// The text after "name=" up to the next ',' or ')', or empty.
constexpr std::string_view default_text(std::string_view doc, std::string_view name) {
    const std::string_view line = doc.substr(0, doc.find(')') + 1);
    for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        const bool starts = at > 0 && (line[at - 1] == '(' || line[at - 1] == ' ');
        const std::size_t value = at + name.size() + 1;
        if (!starts || value > line.size() || line[value - 1] != '=') continue;
        return line.substr(value, line.find_first_of(",)", value) - value);
    }
    return {};
}

// A decimal text such as "42", "0.8" or "3.0": the digits over a power of
// ten, each exact, so the one division rounds as a parser would.
constexpr bool decimal_is(std::string_view text, double value) {
    if (text.empty()) return false;
    double digits = 0.0;
    double scale = 1.0;
    bool after_point = false;
    for (const char c : text) {
        if (c == '.' && !after_point) {
            after_point = true;
        } else if (c >= '0' && c <= '9') {
            digits = digits * 10.0 + (c - '0');
            if (after_point) scale *= 10.0;
        } else {
            return false;
        }
    }
    return digits / scale == value;
}

constexpr bool documents(const char* doc, std::string_view name, bool value) {
    return default_text(doc, name) == (value ? "True" : "False");
}
constexpr bool documents(const char* doc, std::string_view name, double value) {
    return decimal_is(default_text(doc, name), value);
}
constexpr bool documents(const char* doc, std::string_view name, u64 value) {
    const std::string_view text = default_text(doc, name);
    return text.find('.') == std::string_view::npos && decimal_is(text, static_cast<double>(value));
}

}  // namespace quendix::signature
