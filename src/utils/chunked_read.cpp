#include "utils/chunked_read.h"

#include <algorithm>
#include <cstring>

namespace quendix::chunked_read_detail {

namespace {

// The smallest read of a stream, and of a pipe or device whatever it holds.
constexpr std::size_t kMinStreamRead = std::size_t{4} << 10;
constexpr std::size_t kDeviceRead = std::size_t{64} << 10;

}  // namespace

std::size_t stream_read_size(const InputFile& file, const ChunkPlan& plan) {
    const std::uint64_t size = file.regular_size();
    const std::size_t read =
        size == 0 ? kDeviceRead
                  : static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, plan.chunk_bytes));
    return std::max(read, std::min(kMinStreamRead, plan.chunk_bytes));
}

}  // namespace quendix::chunked_read_detail

namespace quendix {

namespace {

// Field texts in notes are cut to this many bytes, at a character's start.
constexpr std::size_t kNoteFieldBytes = 40;

const char* line_kind_name(char kind) {
    switch (kind) {
        case kProblemLine:
            return "a problem line";
        case kNodeLine:
            return "a node line";
        case kArcLine:
            return "an arc line";
        default:
            return "a line";
    }
}

std::string quoted_field(const std::string& text) {
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) about the
    // temporaries of "\"" + text + "\"".
    std::size_t cut = text.size();
    if (cut > kNoteFieldBytes) {
        cut = kNoteFieldBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string quoted;
    quoted.reserve(cut + 5);
    quoted.push_back('"');
    quoted.append(text, 0, cut);
    if (cut < text.size()) quoted.append("...");
    quoted.push_back('"');
    return quoted;
}

}  // namespace

std::string failure_note(const std::string& path, const ReadFailure& failure) {
    if (failure.line == 0) {
        const std::string errno_text =
            failure.os_error != 0 ? " (errno " + std::to_string(failure.os_error) + ")" : std::string();
        return path + (failure.while_opening ? ": while opening" : ": while reading") + errno_text;
    }
    std::string note = path + ":" + std::to_string(failure.line) + ": ";
    if (failure.text == LineReader::kInvalidUtf8) return note + "a line that is not valid UTF-8";
    if (failure.field != 0 && !failure.exception) {
        return note + "field " + std::to_string(failure.field) + " (" + quoted_field(failure.field_text) +
               ") of " + line_kind_name(failure.kind);
    }
    return note + line_kind_name(failure.kind);
}

}  // namespace quendix
