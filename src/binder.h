// The table-driven argument binder: every module function is a row naming
// its parameters; one dispatcher binds positional and keyword arguments,
// reports binding errors, and runs the row with its converted arguments.
#pragma once

#include <array>
#include <cstddef>

#include "py_ref.h"

namespace quendix {

inline constexpr std::size_t kMaxParameters = 13;

class Arguments;

// The names in a comma-separated list, each ended by a NUL, and pointers to
// them: the names of a function's parameters, read from the enum that
// numbers them (QUENDIX_PARAMETERS below).
template <std::size_t N>
constexpr std::array<char, N> parameter_text(const char (&list)[N]) {
    std::array<char, N> text{};
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (list[i] == ' ') continue;
        text[out++] = list[i] == ',' ? '\0' : list[i];
    }
    return text;
}

template <std::size_t N>
constexpr std::array<const char*, kMaxParameters> parameter_names(const std::array<char, N>& text,
                                                                  std::size_t count) {
    std::array<const char*, kMaxParameters> names{};
    std::size_t at = 0;
    for (std::size_t j = 0; j < count; ++j) {
        names[j] = &text[at];
        while (text[at] != '\0') ++at;
        ++at;
    }
    return names;
}

// Numbers a function's parameters in call order (Name::cap_a, ...;
// Name::count) and keeps their names in the same order for its row, so a
// position and its name are written once.
#define QUENDIX_PARAMETERS(Name, ...)                                          \
    struct Name {                                                              \
        enum : std::size_t { __VA_ARGS__, count };                             \
        static constexpr auto text = ::quendix::parameter_text(#__VA_ARGS__);  \
        static constexpr auto names = ::quendix::parameter_names(text, count); \
    }

struct FunctionRow {
    const char* name;
    const char* doc;
    std::array<const char*, kMaxParameters> parameters;
    std::size_t parameter_count;
    std::size_t required_count;  // the first required_count parameters have no default
    PyObject* (*run)(Arguments& arguments);
};

// The bound arguments of one call, converted on demand in parameter order.
class Arguments {
public:
    Arguments(const FunctionRow& row, PyObject* const* bound) : row_(row), bound_(bound) {}

    // Converts parameter i with Convert; a TypeError gets the
    // "argument '<name>': " prefix, other exceptions pass unchanged.
    template <auto Convert>
    auto get(std::size_t i) -> decltype(Convert(nullptr)) {
        try {
            return Convert(bound_[i]);
        } catch (const PythonErrorSet&) {
            prefix_type_error(row_.parameters[i]);
            throw;
        }
    }

    // The same for an optional parameter; its default is used unconverted.
    template <auto Convert, class T>
    T get_or(std::size_t i, T fallback) {
        if (bound_[i] == nullptr) return fallback;
        return get<Convert>(i);
    }

private:
    static void prefix_type_error(const char* name);
    const FunctionRow& row_;
    PyObject* const* bound_;
};

// Binds, converts and runs; returns the new result or NULL with an exception set.
PyObject* call_function(const FunctionRow& row, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quendix
