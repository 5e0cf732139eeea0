// The line discipline shared by the .min reader and the multi-commodity
// reader: buffered reading, UTF-8 checking, trimming, comment skipping and
// splitting into fields at runs of Unicode white space.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/cancel.h"
#include "utils/field_parsers.h"
#include "utils/outcome.h"

namespace quendix {

// "<description> (os error N)" for the errno value `code`.
std::string os_error_text(int code);

class LineReader {
public:
    enum class Step { line, end, failed };

    // Readable bytes after the end of every line, and so of every field:
    // scanners may load whole words past a field without a bounds check.
    static constexpr std::size_t kLinePadding = 16;

    // Opens `path` for reading; the error text when that fails. `cancel` is
    // polled whenever opening or reading is interrupted by a signal (a FIFO
    // without data can block for ever) and every few megabytes read, and
    // throws Cancelled when it says stop.
    static Outcome<LineReader> open(const std::string& path, const CancelCheck& cancel = {});

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&& other) noexcept;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // Moves to the next line whose first field is exactly one byte. On
    // `line`, kind() and fields() describe it until the next call; on
    // `failed`, error() holds the text (read failure or invalid UTF-8).
    Step next();

    char kind() const { return static_cast<char>(fields_[0][0]); }
    // Field 0 is the kind itself. Each field is followed by at least
    // kLinePadding readable bytes.
    std::span<const std::string_view> fields() const { return {fields_.data(), field_count_}; }
    const std::string& error() const { return error_; }

    // The file's size in bytes when it is a regular file, else 0; only a
    // bound for sizing containers.
    std::uint64_t size_hint() const { return size_hint_; }

private:
    LineReader(int fd, std::uint64_t size_hint, const CancelCheck& cancel);

    bool fill_buffer();
    bool next_raw_line(std::string_view& line);
    std::string_view padded_carry();

    int fd_ = -1;
    CancelCheck cancel_;
    std::uint64_t refills_ = 0;
    std::uint64_t size_hint_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_eof_ = false;
    // Whether every byte of the buffer is ASCII (so valid UTF-8).
    bool buffer_ascii_ = false;
    // A line that crossed a buffer boundary, gathered here (with padding).
    std::string carry_;
    // The current line's fields are the first field_count_; the vector
    // keeps its largest size so that splitting checks no capacity per field.
    std::vector<std::string_view> fields_;
    std::size_t field_count_ = 0;
    std::string error_;
};

// The loop both readers share: opens `path`, hands every problem, node and
// arc line to a Builder made from the file's size hint, through its
// `FieldError add_problem / add_node / add_arc(std::span<const
// std::string_view> fields)`, and returns its finish(); or the text of the
// first open, read, UTF-8 or field error. Other line kinds are ignored.
template <class Builder>
auto read_lines(const std::string& path, const CancelCheck& cancel = {})
    -> Outcome<decltype(std::declval<Builder&>().finish())> {
    Outcome<LineReader> opened = LineReader::open(path, cancel);
    if (!opened.ok()) return ErrorText{opened.error()};
    LineReader& reader = opened.value();
    Builder builder(reader.size_hint());
    for (;;) {
        switch (reader.next()) {
            case LineReader::Step::line: {
                FieldError error = FieldError::none;
                switch (reader.kind()) {
                    case 'p':
                        error = builder.add_problem(reader.fields());
                        break;
                    case 'n':
                        error = builder.add_node(reader.fields());
                        break;
                    case 'a':
                        error = builder.add_arc(reader.fields());
                        break;
                    default:
                        break;
                }
                if (error != FieldError::none) return ErrorText{field_error_text(error)};
                break;
            }
            case LineReader::Step::end:
                return builder.finish();
            case LineReader::Step::failed:
                return ErrorText{reader.error()};
        }
    }
}

}  // namespace quendix
