// A core's answer: either a value or the text of an error value.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quendix {

struct ErrorText {
    std::string text;
};

template <class T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(ErrorText error) : error_(std::move(error.text)) {}

    bool ok() const { return value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

// An operation that yields nothing on success.
struct Done {};

}  // namespace quendix
