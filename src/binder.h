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
