// Checks of the internal errors the cores throw (InternalError, and a
// reader's inside a NotedException that says where).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "base/internal_error.h"
#include "base/outcome.h"

namespace quendix::testing {

// The message of the InternalError `call` throws, or "<no internal error>".
template <class Call>
std::string internal_error_of(Call&& call) {
    try {
        call();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "<no internal error>";
}

}  // namespace quendix::testing

// Expects `call` to throw InternalError with exactly `message` (a reader's
// comes inside a NotedException).
#define EXPECT_INTERNAL_ERROR(call, message)                                     \
    do {                                                                         \
        try {                                                                    \
            try {                                                                \
                call;                                                            \
            } catch (const ::quendix::NotedException& noted) {                   \
                std::rethrow_exception(noted.inner);                             \
            }                                                                    \
            ADD_FAILURE() << "no InternalError from " #call;                     \
        } catch (const ::quendix::InternalError& error) {                        \
            EXPECT_EQ(std::string(error.what()), std::string(message)) << #call; \
        }                                                                        \
    } while (false)

// Expects `call` to throw `type`, or a NotedException holding one.
#define EXPECT_READ_THROWS(call, type)                         \
    EXPECT_THROW(                                              \
        {                                                      \
            try {                                              \
                call;                                          \
            } catch (const ::quendix::NotedException& noted) { \
                std::rethrow_exception(noted.inner);           \
            }                                                  \
        },                                                     \
        type)
