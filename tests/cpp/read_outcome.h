// What one read of a file gives, as text that two reads can be compared
// by: the record rendered, the error value with its note, or the exception
// with the note that says where. Shared by the reader tests and the fuzz
// targets.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "base/internal_error.h"
#include "utils/chunked_read.h"

namespace quendix::testing {

// The outcome of an error value whose text is empty, which no read may give.
inline constexpr const char* kErrorWithoutText = "error without a text";

template <class Read, class Render>
std::string describe_read(const std::string& path, const ChunkPlan& plan, Read&& read, Render&& render) {
    std::string note;
    try {
        try {
            auto outcome = read(path, plan);
            if (outcome.ok()) return "record " + render(outcome.value());
            if (outcome.error().empty()) return kErrorWithoutText;
            return "error " + outcome.error() + " | " + outcome.error_value().note;
        } catch (const NotedException& noted) {
            note = " | " + noted.note;
            std::rethrow_exception(noted.inner);
        }
    } catch (const InternalError& error) {
        return std::string("internal error ") + error.what() + note;
    } catch (const std::bad_alloc&) {
        return "bad_alloc" + note;
    }
}

}  // namespace quendix::testing
