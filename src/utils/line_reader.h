// The line discipline shared by the .min reader and the multi-commodity
// reader: UTF-8 checking, trimming, comment skipping and splitting into
// fields at runs of Unicode white space. It walks a stretch of text that
// holds whole lines; file_chunks.h cuts a file into such stretches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quendix {

class LineReader {
public:
    enum class Step { line, end, failed };

    // Readable bytes after the end of the text, and so after every field:
    // scanners may load whole words past a field without a bounds check.
    static constexpr std::size_t kLinePadding = 16;

    // The error text of a line that is not valid UTF-8.
    static constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

    // Starts on text[0, size): whole lines, each ended by a line feed but
    // the last, which may run to the end of the text. kLinePadding readable
    // bytes must follow text[size - 1]. The reader keeps its field storage
    // from one text to the next.
    void start(const char* text, std::size_t size);

    // Moves to the next line whose first field is exactly one byte. On
    // `line`, kind() and fields() describe it until the next call; on
    // `failed`, the line is not valid UTF-8 (kInvalidUtf8).
    Step next();

    char kind() const { return static_cast<char>(fields_[0][0]); }
    // Field 0 is the kind itself.
    std::span<const std::string_view> fields() const { return {fields_.data(), field_count_}; }

    // The 1-based number, within the text, of the line that next() last
    // returned or failed on; after `end`, the number of lines in the text.
    std::uint64_t line_number() const { return lines_; }

private:
    const unsigned char* text_ = nullptr;
    std::size_t size_ = 0;
    std::size_t begin_ = 0;
    std::uint64_t lines_ = 0;
    // The current line's fields are the first field_count_; the vector
    // keeps its largest size so that splitting checks no capacity per field.
    std::vector<std::string_view> fields_;
    std::size_t field_count_ = 0;
};

}  // namespace quendix
