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

// White space, at which lines are trimmed and split: the six ASCII
// characters tab, line feed, vertical tab, form feed, carriage return and
// space, and the Unicode ones unicode_space_length() knows.
constexpr bool is_ascii_space(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') < 5;
}

// The longest non-ASCII white-space character takes three bytes in UTF-8.
inline constexpr std::size_t kLongestSpace = 3;

// The length in bytes of the non-ASCII white-space character at `p`
// (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), or 0 when `p` starts none; at most `available` bytes are read.
// U+FEFF is deliberately not white space, so a byte-order mark stays part
// of the first field.
inline std::size_t unicode_space_length(const unsigned char* p, std::size_t available) {
    if (available >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (available < 3) return 0;
    const unsigned a = p[0], b = p[1], c = p[2];
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    return 0;
}

// Line kinds, by a line's first field: a line is a comment when that field
// starts with kCommentLine (whatever its length), is skipped when the field
// is longer than one byte, and otherwise is of the kind the byte names. The
// readers read problem, node and arc lines and skip any other kind.
inline constexpr char kCommentLine = 'c';
inline constexpr char kProblemLine = 'p';
inline constexpr char kNodeLine = 'n';
inline constexpr char kArcLine = 'a';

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

    // The text from the next line on, for a reader of lines of a known
    // plain form (line_fields.h); kLinePadding readable bytes follow it.
    std::string_view rest() const { return {reinterpret_cast<const char*>(text_) + begin_, size_ - begin_}; }
    // Moves past the next line, `length` bytes with its line feed, which
    // the caller has read as a record line: it counts as the line next()
    // last returned, with its kind as its only field.
    void pass_plain_line(std::size_t length) {
        if (fields_.empty()) fields_.resize(1);
        fields_[0] = std::string_view(reinterpret_cast<const char*>(text_) + begin_, 1);
        field_count_ = 1;
        ++lines_;
        begin_ += length;
    }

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
