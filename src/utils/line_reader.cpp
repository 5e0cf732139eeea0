#include "utils/line_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quendix {

namespace {

constexpr std::array<bool, 256> make_ascii_space_table() {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = is_ascii_space(static_cast<unsigned char>(c));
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

// Length in bytes of the white-space character at s[i] of the n bytes of a
// line, or 0 when it is not white space.
std::size_t space_length(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    if (c < 0x80) return kAsciiSpace[c] ? 1 : 0;
    return unicode_space_length(s + i, n - i);
}

std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

enum class LineKind { record, skipped };

// Lines are scanned kScanWidth bytes at a time; that many readable bytes
// follow every line handed to the splitters (see kLinePadding).
#if defined(__SSE2__)
constexpr std::size_t kScanWidth = 16;
#else
constexpr std::size_t kScanWidth = 8;
#endif
static_assert(kScanWidth <= LineReader::kLinePadding);
constexpr std::uint32_t kScanBits = (std::uint32_t{1} << kScanWidth) - 1;

struct ScanBits {
    std::uint32_t space;  // bit i: byte i is ASCII white space
    std::uint32_t feed;   // bit i: byte i is a line feed
    std::uint32_t high;   // bit i: byte i is not ASCII
};

ScanBits scan_bits(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Tab, line feed, vertical tab, form feed and carriage return are 0x09
    // to 0x0D: their distance from 0x09 is at most 4.
    const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
    const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    const __m128i feed = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, blank))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(feed)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))};
#else
    ScanBits bits{0, 0, 0};
    for (std::size_t i = 0; i < kScanWidth; ++i) {
        bits.space |= std::uint32_t{kAsciiSpace[p[i]]} << i;
        bits.feed |= std::uint32_t{p[i] == '\n'} << i;
        bits.high |= std::uint32_t{p[i] >= 0x80} << i;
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
    if (fields.count == 0 || fields.views[0][0] == kCommentLine || fields.views[0].size() != 1)
        return LineKind::skipped;
    return LineKind::record;
}

// Splits the line that starts at s and ends at its first line feed within
// [0, n), or at n, as an ASCII line; returns its length (where that line
// feed is, or n), and clears `ascii` when the line holds other bytes (its
// fields are then not valid). Finding the line's end and its fields is one
// pass, and field boundaries come from bit masks instead of a branch per
// byte: a field starts at a byte that is not white space after one that is
// (the line start counts as white space) and ends at the next white space.
std::size_t split_ascii(const unsigned char* s, std::size_t n, FieldList fields, bool& ascii) {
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
    std::uint32_t high = 0;
    for (std::size_t base = 0; base < n; base += kScanWidth) {
        // A scan of kScanWidth bytes starts at most kScanWidth / 2 fields.
        fields.reserve(starts, kScanWidth / 2);
        const ScanBits bits = scan_bits(s + base);
        const std::size_t left = n - base;
        std::uint32_t inside = left >= kScanWidth ? kScanBits : (std::uint32_t{1} << left) - 1;
        const std::uint32_t feed = bits.feed & inside;
        if (feed != 0) inside = (feed & (0 - feed)) - 1;
        high |= bits.high & inside;
        const std::uint32_t space = (bits.space | ~inside) & kScanBits;
        const std::uint32_t before = ((space << 1) | previous_space) & kScanBits;
        previous_space = space >> (kScanWidth - 1);
        for (std::uint32_t m = ~space & before & kScanBits; m != 0; m &= m - 1)
            views[starts++] =
                std::string_view(chars + base + static_cast<std::size_t>(std::countr_zero(m)), 0);
        for (std::uint32_t m = space & ~before; m != 0; m &= m - 1)
            end_field(chars + base + static_cast<std::size_t>(std::countr_zero(m)));
        if (feed != 0) {
            fields.count = starts;
            ascii = high == 0;
            return base + static_cast<std::size_t>(std::countr_zero(feed));
        }
    }
    // A field that runs to the end of a line of whole scans.
    if (ends < starts) end_field(chars + n);
    fields.count = starts;
    ascii = high == 0;
    return n;
}

// Splits a valid UTF-8 line holding non-ASCII characters.
LineKind split_unicode(const unsigned char* s, std::size_t n, FieldList fields) {
    fields.count = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < n) {
            const std::size_t space = space_length(s, i, n);
            if (space == 0) break;
            i += space;
        }
        if (i == n) break;
        if (fields.count == 0 && s[i] == kCommentLine) return LineKind::skipped;
        const std::size_t start = i;
        while (i < n && space_length(s, i, n) == 0) i += char_length(s[i]);
        fields.push(s + start, i - start);
        if (fields.count == 1 && i - start != 1) return LineKind::skipped;
    }
    return fields.count == 0 ? LineKind::skipped : LineKind::record;
}

}  // namespace

void LineReader::start(const char* text, std::size_t size) {
    text_ = reinterpret_cast<const unsigned char*>(text);
    size_ = size;
    begin_ = 0;
    lines_ = 0;
    field_count_ = 0;
}

LineReader::Step LineReader::next() {
    while (begin_ < size_) {
        // The common case, a whole line of ASCII bytes, is found and split
        // in one pass, with nothing left to check.
        const unsigned char* line = text_ + begin_;
        bool ascii = true;
        std::size_t length = split_ascii(line, size_ - begin_, {fields_, field_count_}, ascii);
        ++lines_;
        begin_ = std::min(size_, begin_ + length + 1);
        if (!ascii) {
            if (line[length - 1] == '\r') --length;
            if (!check_utf8(line, length, ascii)) return Step::failed;
            if (split_unicode(line, length, {fields_, field_count_}) == LineKind::record) return Step::line;
            continue;
        }
        if (classify({fields_, field_count_}) == LineKind::record) return Step::line;
    }
    return Step::end;
}

}  // namespace quendix
