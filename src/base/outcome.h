// A core's answer: either a value or the text of an error value.
//
// How the cores report failure, one style per kind of failure:
// - Outcome<T> (or Outcome<Done>): a failure the caller is told about as a
//   documented error of the operation: I/O and parse errors of the readers
//   and the writer. The text becomes the Python exception's message.
// - FieldError: the field parsers' hot path returns this small enum, and the
//   reader that called it turns it into its Outcome text.
// - std::variant<T, const char*>: a sampler's set-up, whose error is a name
//   ("AlphaTooSmall") that the caller reports in its own words.
// - Exceptions: a violated precondition (InternalError, base/internal_error.h),
//   memory that cannot be had (std::bad_alloc), and Cancelled (base/cancel.h)
//   when the caller asked to stop. The binding layer translates each of them
//   in one place (errors.cpp).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace quendix {

// An error value: its text (the exception's message), and for the file
// readers where in the input it arose ("<file>:<line>: ...", added to the
// exception as a note) and the errno of a failed system call (0: none).
struct ErrorText {
    std::string text;
    std::string note = {};
    int os_error = 0;
};

template <class T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(ErrorText error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const std::string& error() const { return error_.text; }
    const ErrorText& error_value() const { return error_; }

private:
    std::optional<T> value_;
    ErrorText error_;
};

// An exception a file reader met at a place in its input: the binding
// layer raises `inner` as it would have been raised, with `note` added.
struct NotedException {
    std::exception_ptr inner;
    std::string note;
};

// An operation that yields nothing on success.
struct Done {};

}  // namespace quendix
