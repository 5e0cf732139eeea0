#include "utils/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/memory_budget.h"

namespace quendix {

namespace {

constexpr std::size_t kBufferSize = 8192;
// Buffers read between two polls of the cancel check: 8 MiB.
constexpr std::uint64_t kRefillsPerCancelPoll = 1024;
// What one byte of a line can cost once the line is split and its fields
// parsed: a field view of 16 bytes and a value of 8 for every two bytes
// ("1 1 1 ..."), and the byte itself. A line that could not be held that
// way (an endless one from /dev/zero included) ends the read with
// std::bad_alloc long before it fills the memory.
constexpr std::size_t kLineBytesPerByte = 16;
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// strerror_r comes in a GNU flavour (returns the text) and an XSI flavour
// (fills the buffer); these two overloads accept either.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int, const char* buffer) { return buffer; }

constexpr std::array<bool, 256> make_ascii_space_table() {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[c] = true;
    return table;
}
constexpr std::array<bool, 256> kAsciiSpace = make_ascii_space_table();

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Index of the first byte of the first 8-byte word holding a non-ASCII
// byte, or of the tail; every byte before it is ASCII.
std::size_t skip_ascii_words(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    return i;
}

// Validates UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); `ascii` tells whether every byte was below 0x80.
bool check_utf8(const unsigned char* s, std::size_t n, bool& ascii) {
    std::size_t i = skip_ascii_words(s, n);
    ascii = true;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        if (c < 0xC2) return false;
        if (c < 0xE0) {
            if (i + 1 >= n || !is_continuation(s[i + 1])) return false;
            i += 2;
        } else if (c < 0xF0) {
            if (i + 2 >= n) return false;
            const unsigned char c1 = s[i + 1];
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (c1 < lo || c1 > hi || !is_continuation(s[i + 2])) return false;
            i += 3;
        } else if (c < 0xF5) {
            if (i + 3 >= n) return false;
            const unsigned char c1 = s[i + 1];
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (c1 < lo || c1 > hi || !is_continuation(s[i + 2]) || !is_continuation(s[i + 3])) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Length in bytes of the white-space character at s[i] of a valid UTF-8
// line, or 0 when it is not white space. U+FEFF is deliberately not white
// space, so a byte-order mark stays part of the first field.
std::size_t space_length(const unsigned char* s, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return kAsciiSpace[c] ? 1 : 0;
    switch (c) {
        case 0xC2:  // U+0085, U+00A0
            return (s[i + 1] == 0x85 || s[i + 1] == 0xA0) ? 2 : 0;
        case 0xE1:  // U+1680
            return (s[i + 1] == 0x9A && s[i + 2] == 0x80) ? 3 : 0;
        case 0xE2:
            if (s[i + 1] == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                const unsigned char c2 = s[i + 2];
                return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
            }
            return (s[i + 1] == 0x81 && s[i + 2] == 0x9F) ? 3 : 0;  // U+205F
        case 0xE3:                                                  // U+3000
            return (s[i + 1] == 0x80 && s[i + 2] == 0x80) ? 3 : 0;
        default:
            return 0;
    }
}

std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

enum class LineKind { record, skipped };

// Lines are scanned a chunk of bytes at a time; kChunk readable bytes
// follow every line handed to the splitters (see kLinePadding).
#if defined(__SSE2__)
constexpr std::size_t kChunk = 16;
#else
constexpr std::size_t kChunk = 8;
#endif
static_assert(kChunk <= LineReader::kLinePadding);
constexpr std::uint32_t kChunkBits = (std::uint32_t{1} << kChunk) - 1;

struct ChunkBits {
    std::uint32_t space;  // bit i: byte i is ASCII white space
    std::uint32_t feed;   // bit i: byte i is a line feed
};

ChunkBits chunk_bits(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Tab, line feed, vertical tab, form feed and carriage return are 0x09
    // to 0x0D: their distance from 0x09 is at most 4.
    const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
    const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    const __m128i feed = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, blank))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(feed))};
#else
    ChunkBits bits{0, 0};
    for (std::size_t i = 0; i < kChunk; ++i) {
        bits.space |= std::uint32_t{kAsciiSpace[p[i]]} << i;
        bits.feed |= std::uint32_t{p[i] == '\n'} << i;
    }
    return bits;
#endif
}

// The split fields of a line: the first `count` views of a vector kept at
// its largest size, so that adding a field checks no capacity.
struct FieldList {
    std::vector<std::string_view>& views;
    std::size_t& count;

    // Room for `more` fields after the first `used`.
    void reserve(std::size_t used, std::size_t more) {
        if (views.size() < used + more) views.resize(std::max(2 * views.size(), used + more));
    }
    void push(const unsigned char* begin, std::size_t length) {
        reserve(count, 1);
        views[count++] = std::string_view(reinterpret_cast<const char*>(begin), length);
    }
};

// Empty lines, comments and lines whose first field is longer than one
// byte are skipped; the rest are dispatched on that byte.
LineKind classify(const FieldList& fields) {
    if (fields.count == 0 || fields.views[0][0] == 'c' || fields.views[0].size() != 1)
        return LineKind::skipped;
    return LineKind::record;
}

// Splits the all-ASCII line that starts at s and ends at its first line
// feed within [0, n), or at n; returns its length (where that line feed
// is, or n). Finding the line's end and its fields is one pass, and field
// boundaries come from bit masks instead of a branch per byte: a field
// starts at a byte that is not white space after one that is (the line
// start counts as white space) and ends at the next white space.
std::size_t split_ascii(const unsigned char* s, std::size_t n, FieldList fields) {
    const auto* chars = reinterpret_cast<const char*>(s);
    std::vector<std::string_view>& views = fields.views;
    std::size_t starts = 0;
    std::size_t ends = 0;
    const auto end_field = [&](const char* end) {
        views[ends] =
            std::string_view(views[ends].data(), static_cast<std::size_t>(end - views[ends].data()));
        ++ends;
    };
    std::uint32_t previous_space = 1;
    for (std::size_t base = 0; base < n; base += kChunk) {
        // A chunk starts at most kChunk / 2 fields.
        fields.reserve(starts, kChunk / 2);
        const ChunkBits bits = chunk_bits(s + base);
        const std::size_t left = n - base;
        std::uint32_t inside = left >= kChunk ? kChunkBits : (std::uint32_t{1} << left) - 1;
        const std::uint32_t feed = bits.feed & inside;
        if (feed != 0) inside = (feed & (0 - feed)) - 1;
        const std::uint32_t space = (bits.space | ~inside) & kChunkBits;
        const std::uint32_t before = ((space << 1) | previous_space) & kChunkBits;
        previous_space = space >> (kChunk - 1);
        for (std::uint32_t m = ~space & before & kChunkBits; m != 0; m &= m - 1)
            views[starts++] =
                std::string_view(chars + base + static_cast<std::size_t>(std::countr_zero(m)), 0);
        for (std::uint32_t m = space & ~before; m != 0; m &= m - 1)
            end_field(chars + base + static_cast<std::size_t>(std::countr_zero(m)));
        if (feed != 0) {
            fields.count = starts;
            return base + static_cast<std::size_t>(std::countr_zero(feed));
        }
    }
    // A field that runs to the end of a line of whole chunks.
    if (ends < starts) end_field(chars + n);
    fields.count = starts;
    return n;
}

// Splits a valid UTF-8 line holding non-ASCII characters.
LineKind split_unicode(const unsigned char* s, std::size_t n, FieldList fields) {
    fields.count = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < n) {
            const std::size_t space = space_length(s, i);
            if (space == 0) break;
            i += space;
        }
        if (i == n) break;
        if (fields.count == 0 && s[i] == 'c') return LineKind::skipped;
        const std::size_t start = i;
        while (i < n && space_length(s, i) == 0) i += char_length(s[i]);
        fields.push(s + start, i - start);
        if (fields.count == 1 && i - start != 1) return LineKind::skipped;
    }
    return fields.count == 0 ? LineKind::skipped : LineKind::record;
}

bool all_ascii(const char* s, std::size_t n) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* description = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

Outcome<LineReader> LineReader::open(const std::string& path, const CancelCheck& cancel) {
    if (path.find('\0') != std::string::npos) {
        return ErrorText{"file name contained an unexpected NUL byte"};
    }
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        cancel.poll_after_signal();
    }
    if (fd < 0) return ErrorText{os_error_text(errno)};
    struct stat info {};
    std::uint64_t size_hint = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        size_hint = static_cast<std::uint64_t>(info.st_size);
    }
    return LineReader(fd, size_hint, cancel);
}

LineReader::LineReader(int fd, std::uint64_t size_hint, const CancelCheck& cancel)
    : fd_(fd), cancel_(cancel), size_hint_(size_hint), buffer_(new char[kBufferSize + kLinePadding]()) {}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      cancel_(other.cancel_),
      refills_(other.refills_),
      size_hint_(other.size_hint_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      at_eof_(other.at_eof_),
      buffer_ascii_(other.buffer_ascii_),
      carry_(std::move(other.carry_)),
      fields_(std::move(other.fields_)),
      field_count_(other.field_count_),
      error_(std::move(other.error_)) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        cancel_ = other.cancel_;
        refills_ = other.refills_;
        size_hint_ = other.size_hint_;
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        end_ = other.end_;
        at_eof_ = other.at_eof_;
        buffer_ascii_ = other.buffer_ascii_;
        carry_ = std::move(other.carry_);
        fields_ = std::move(other.fields_);
        field_count_ = other.field_count_;
        error_ = std::move(other.error_);
    }
    return *this;
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Refills the buffer; false at the end of the file or on a read failure
// (then error_ is set).
bool LineReader::fill_buffer() {
    if (++refills_ % kRefillsPerCancelPoll == 0) cancel_.poll();
    ssize_t got;
    for (;;) {
        got = ::read(fd_, buffer_.get(), kBufferSize);
        if (got >= 0 || errno != EINTR) break;
        cancel_.poll_after_signal();
    }
    if (got < 0) {
        error_ = os_error_text(errno);
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    buffer_ascii_ = all_ascii(buffer_.get(), end_);
    if (got == 0) at_eof_ = true;
    return got > 0;
}

// The next line without its line feed and carriage return; false at the
// end of the file or on a read failure. A line inside the buffer is
// returned in place; only lines crossing a refill are copied.
bool LineReader::next_raw_line(std::string_view& line) {
    carry_.clear();
    for (;;) {
        if (begin_ < end_) {
            const char* start = buffer_.get() + begin_;
            const std::size_t available = end_ - begin_;
            const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
            if (feed != nullptr) {
                const std::size_t length = static_cast<std::size_t>(feed - start);
                begin_ += length + 1;
                if (carry_.empty()) {
                    line = std::string_view(start, length);
                } else {
                    carry_.append(start, length);
                    line = padded_carry();
                }
                break;
            }
            ensure_allocatable(carry_.size() + available, kLineBytesPerByte);
            carry_.append(start, available);
            begin_ = end_;
        }
        if (at_eof_ || !fill_buffer()) {
            if (!error_.empty() || carry_.empty()) return false;
            line = padded_carry();  // the last line, without a line feed
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// The gathered line, followed by kLinePadding bytes that are not part of it.
std::string_view LineReader::padded_carry() {
    const std::size_t length = carry_.size();
    carry_.append(kLinePadding, ' ');
    return std::string_view(carry_.data(), length);
}

LineReader::Step LineReader::next() {
    const auto* buffered = reinterpret_cast<const unsigned char*>(buffer_.get());
    for (;;) {
        // The common case, a whole line inside a buffer of ASCII bytes, is
        // found and split in one pass, with nothing left to check.
        if (buffer_ascii_ && begin_ < end_) {
            const std::size_t available = end_ - begin_;
            const std::size_t length = split_ascii(buffered + begin_, available, {fields_, field_count_});
            if (length < available) {
                begin_ += length + 1;
                if (classify({fields_, field_count_}) == LineKind::record) return Step::line;
                continue;
            }
            // The line goes on in the next buffer.
        }
        std::string_view line;
        if (!next_raw_line(line)) break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        bool ascii = true;
        if (!check_utf8(bytes, line.size(), ascii)) {
            error_ = kInvalidUtf8;
            return Step::failed;
        }
        const FieldList fields{fields_, field_count_};
        if (ascii) split_ascii(bytes, line.size(), fields);
        const LineKind kind = ascii ? classify(fields) : split_unicode(bytes, line.size(), fields);
        if (kind == LineKind::record) return Step::line;
    }
    return error_.empty() ? Step::end : Step::failed;
}

}  // namespace quendix
