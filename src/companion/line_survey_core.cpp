#include "companion/line_survey_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "chunked/ordered_work.h"
#include "utils/file_chunks.h"
#include "utils/line_reader.h"

namespace quendix::companion {

namespace {

enum ByteClass : unsigned char { kFieldByte, kSpace, kNewline, kHigh };

// White space as the readers' line reader knows it (utils/line_reader.h).
constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        classes[b] = byte >= 0x80 ? kHigh : is_ascii_space(byte) ? kSpace : kFieldByte;
    }
    classes['\n'] = kNewline;
    return classes;
}
constexpr std::array<unsigned char, 256> kClasses = make_classes();

// Counts the fields that start in [p, end), a part of one line without its
// line feed; `in_field` says whether the byte before p belongs to a field and
// is updated. Returns false, counting nothing, when a byte is not ASCII (the
// caller then takes the byte-by-byte road). Written without a carried
// dependency so that the compiler can vectorise it.
bool count_ascii_fields(const unsigned char* p, const unsigned char* end, bool& in_field,
                        std::uint64_t& fields) {
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 0) return true;
    unsigned char high = 0;
    std::uint64_t starts = 0;
    // Byte-wide counters over blocks of at most 255 bytes: the vectorised loop
    // then adds bytes, and widens once per block.
    for (std::size_t block = 1; block < n; block += 255) {
        const std::size_t stop = std::min(n, block + 255);
        unsigned char in_block = 0;
        for (std::size_t i = block; i < stop; ++i) {
            high |= p[i];
            // Both tests always run: no branch in the loop.
            in_block += static_cast<unsigned char>(static_cast<unsigned>(!is_ascii_space(p[i])) &
                                                   static_cast<unsigned>(is_ascii_space(p[i - 1])));
        }
        starts += in_block;
    }
    high |= p[0];
    if (high & 0x80) return false;
    const bool first_in_field = !is_ascii_space(p[0]);
    starts += static_cast<std::uint64_t>(first_in_field & !in_field);
    fields += starts;
    in_field = !is_ascii_space(p[n - 1]);
    return true;
}

// Bit i of each mask stands for byte i of a 64-byte word: white space (the
// line feed included), line feeds, and bytes that are not ASCII.
struct WordMasks {
    std::uint64_t space = 0, newline = 0, high = 0;
};

// The masks of the 64 bytes at p, all readable.
WordMasks word_masks(const unsigned char* p) {
    WordMasks m;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i controls = _mm_set1_epi8(4);  // \t \n \v \f \r lie within 4 of \t
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i from_tab = _mm_sub_epi8(v, tab);
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, controls), from_tab);
        const __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(v, blank));
        const int shift = 16 * i;
        m.space |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(space))) << shift;
        m.newline |= static_cast<std::uint64_t>(
                         static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))))
                     << shift;
        m.high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v))) << shift;
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (is_ascii_space(p[i])) m.space |= bit;
        if (p[i] == '\n') m.newline |= bit;
        if (p[i] & 0x80) m.high |= bit;
    }
#endif
    return m;
}

#if defined(__x86_64__)
// word_masks in two 32-byte loads, for processors with AVX2.
[[gnu::target("avx2")]] inline WordMasks word_masks_avx2(const unsigned char* p) {
    WordMasks m;
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i controls = _mm256_set1_epi8(4);
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i from_tab = _mm256_sub_epi8(v, tab);
        const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(from_tab, controls), from_tab);
        const __m256i space = _mm256_or_si256(control, _mm256_cmpeq_epi8(v, blank));
        const int shift = 32 * i;
        m.space |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(space)))
                   << shift;
        m.newline |= static_cast<std::uint64_t>(
                         static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, newline))))
                     << shift;
        m.high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v))) << shift;
    }
    return m;
}

// Whether this processor has AVX2, asked once.
bool has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
}
#endif

// The set bits of a word: with the popcnt instruction when `Hardware` (the
// caller is built for it), else counted inline, since a baseline x86-64 build
// would make __builtin_popcountll a library call.
template <bool Hardware>
[[gnu::always_inline]] inline std::uint64_t ones(std::uint64_t x) {
    if constexpr (Hardware) return static_cast<std::uint64_t>(__builtin_popcountll(x));
    x = x - ((x >> 1) & 0x5555555555555555);
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return (x * 0x0101010101010101) >> 56;
}

// Whether this processor has popcnt, asked once.
bool has_popcount() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// Bits [from, to) of a mask spread over 64-bit words: how many are set, and
// the first set one at or after `from` (`to` when none).
template <bool Hardware = false>
[[gnu::always_inline]] inline std::uint64_t count_bits(const std::uint64_t* words, std::size_t from,
                                                       std::size_t to) {
    if (from >= to) return 0;
    const std::size_t first = from >> 6, last = (to - 1) >> 6;
    const std::uint64_t head = ~std::uint64_t{0} << (from & 63);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - ((to - 1) & 63));
    if (first == last) return ones<Hardware>(words[first] & head & tail);
    std::uint64_t count = ones<Hardware>(words[first] & head);
    for (std::size_t w = first + 1; w < last; ++w) count += ones<Hardware>(words[w]);
    return count + ones<Hardware>(words[last] & tail);
}

std::size_t next_bit(const std::uint64_t* words, std::size_t from, std::size_t to) {
    if (from >= to) return to;
    std::size_t w = from >> 6;
    std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from & 63));
    const std::size_t last = (to - 1) >> 6;
    while (bits == 0) {
        if (++w > last) return to;
        bits = words[w];
    }
    return std::min(to, (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

bool bit_set(const std::uint64_t* words, std::size_t i) { return (words[i >> 6] >> (i & 63)) & 1; }

// The set bit that `skip` set bits at or after `from` come before; the caller
// knows it is there.
template <bool Hardware>
[[gnu::always_inline]] inline std::size_t nth_bit(const std::uint64_t* words, std::size_t from,
                                                  unsigned skip) {
    std::size_t w = from >> 6;
    std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from & 63));
    for (;;) {
        const std::uint64_t count = ones<Hardware>(bits);
        if (count > skip) break;
        skip -= static_cast<unsigned>(count);
        bits = words[++w];
    }
    for (; skip != 0; --skip) bits &= bits - 1;
    return (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// A field's text, kept only as long as an i64 can be (sign, 19 digits, some zeros).
struct ShortField {
    std::array<char, 32> text{};
    std::size_t length = 0;
    bool overflowed = false;

    void clear() {
        length = 0;
        overflowed = false;
    }
    void push(unsigned char b) {
        if (length < text.size()) {
            text[length++] = static_cast<char>(b);
        } else {
            overflowed = true;
        }
    }
    bool is_zero() const { return length == 1 && text[0] == '0'; }
    bool starts_with_digit() const { return length != 0 && text[0] >= '0' && text[0] <= '9'; }
    // The value under the readers' integer rule (one optional sign, digits).
    std::optional<std::int64_t> value() const {
        if (overflowed || length == 0) return std::nullopt;
        const char* first = text.data();
        const char* last = first + length;
        if (*first == '+') ++first;
        if (first == last || *first == '+') return std::nullopt;
        std::int64_t v = 0;
        auto [end, error] = std::from_chars(first, last, v);
        if (error != std::errc() || end != last) return std::nullopt;
        return v;
    }
};

class Surveyor {
public:
    explicit Surveyor(SurveyRoad road) : road_(road) {}

    // Consumes [p, end) but for a trailing part that could be an incomplete
    // white-space character (unless `last`); returns how many bytes it left.
    std::size_t feed(const unsigned char* p, const unsigned char* end, bool last) {
        survey_.bytes += static_cast<std::uint64_t>(end - p);
        masks_from_ = masks_to_ = nullptr;  // the block's bytes are new
        const unsigned char* const begin = p;
        while (p < end) {
            if (mode_ == Mode::leading && !line_has_bytes_) {
                // Not after a Unicode space that leads a line: masks start at
                // lines, and a window per such line would cost more than the line.
                if (p == begin || p[-1] == '\n') {
                    p = ascii_lines(p, end);
                    if (p == end) break;
                }
                const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                if (newline != nullptr) {
                    const auto* stop = static_cast<const unsigned char*>(newline);
                    if (whole_ascii_line(p, stop)) {
                        p = stop + 1;
                        continue;
                    }
                }
            }
            if (mode_ == Mode::skip) {
                const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                if (newline == nullptr) return 0;
                p = static_cast<const unsigned char*>(newline) + 1;
                end_line();
                continue;
            }
            if (mode_ == Mode::fields && !byte_by_byte_ && (kind_ != Kind::arc || fields_ > 5)) {
                const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                const auto* stop = newline != nullptr ? static_cast<const unsigned char*>(newline) : end;
                if (count_ascii_fields(p, stop, in_field_, fields_)) {
                    p = stop;
                    if (p < end) {
                        ++p;
                        end_line();
                    }
                    continue;
                }
                byte_by_byte_ = true;
            }
            const unsigned char b = *p;
            unsigned char cls = kClasses[b];
            std::size_t width = 1;
            if (cls == kHigh) {
                const std::size_t available = static_cast<std::size_t>(end - p);
                if (available < kLongestSpace && !last) {
                    survey_.bytes -= available;
                    return available;
                }
                width = unicode_space_length(p, available);
                cls = width != 0 ? kSpace : kFieldByte;
                width = width != 0 ? width : 1;
            }
            if (cls == kNewline) {
                ++p;
                end_line();
                continue;
            }
            if (cls == kSpace) {
                if (mode_ == Mode::first) first_field_ended();
                in_field_ = false;
                p += width;
                continue;
            }
            field_byte(b);
            ++p;
        }
        return 0;
    }

    LineSurvey finish() {
        if (mode_ != Mode::leading || line_has_bytes_) end_line();
        return std::move(survey_);
    }

private:
    enum class Mode { leading, first, fields, skip };

    // Surveys a whole line [p, end) held in the block, unless it has a byte
    // that is not ASCII (returns false; the caller goes byte by byte). Works on
    // locals: the byte-by-byte road keeps its state in members, which the
    // compiler must reload after every byte it reads through a char pointer.
    bool whole_ascii_line(const unsigned char* p, const unsigned char* end) {
        while (p < end && is_ascii_space(*p)) ++p;
        if (p == end) {
            end_line();
            return true;
        }
        // A non-ASCII byte where the kind is decided may be a Unicode space.
        if ((*p & 0x80) || (p + 1 < end && (p[1] & 0x80))) return false;
        if (*p == kCommentLine || (p + 1 < end && !is_ascii_space(p[1])) ||
            (*p != kProblemLine && *p != kNodeLine && *p != kArcLine)) {
            line_has_bytes_ = true;
            if (*p == kCommentLine) {
                kind_ = Kind::comment;
                mode_ = Mode::skip;
            } else if (p + 1 < end && !is_ascii_space(p[1])) {
                kind_ = Kind::word;
                mode_ = Mode::skip;
            } else {
                first_byte_ = *p;
                mode_ = Mode::first;  // end_line() names the kind from the first byte
            }
            end_line();
            return true;
        }
        // Fields up to the arc's upper bound one by one, the rest counted in bulk;
        // nothing is kept until the whole line is known to be ASCII.
        std::uint64_t fields = 0;
        unsigned char high = 0;
        const unsigned char* bounds[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
        // p starts the first field. A field and the white space after it go in
        // two tight loops, not one test of both kinds per byte; a byte that is
        // not ASCII is never white space here, so `high` sees every one.
        const unsigned char* r = p;
        while (r < end && fields <= 5) {
            const unsigned char* start = r;
            ++fields;
            while (r < end && !is_ascii_space(*r)) high |= *r++;
            if (fields == 4 || fields == 5) bounds[fields - 4][0] = start, bounds[fields - 4][1] = r;
            while (r < end && is_ascii_space(*r)) ++r;
        }
        if (high & 0x80) return false;
        bool in_field = false;
        if (r < end && !count_ascii_fields(r, end, in_field, fields)) return false;
        line_has_bytes_ = true;
        first_byte_ = *p;
        mode_ = Mode::first;
        if (*p == kArcLine) {
            for (const unsigned char* b = bounds[0][0]; b != nullptr && b < bounds[0][1]; ++b) low_.push(*b);
            for (const unsigned char* b = bounds[1][0]; b != nullptr && b < bounds[1][1]; ++b) up_.push(*b);
        }
        fields_ = fields;
        end_line();
        return true;
    }

    // Surveys the whole lines from p, a line start, with masks of 64 bytes at
    // a time instead of byte by byte; stops at a line that holds a byte that is
    // not ASCII, or at the first line that does not end within the masks'
    // window, and returns where it stopped.
    const unsigned char* ascii_lines(const unsigned char* p, const unsigned char* end) {
#if defined(__x86_64__) || defined(__i386__)
        const bool any = road_ == SurveyRoad::best;
        if ((any || road_ == SurveyRoad::avx2) && has_avx2()) return ascii_lines_avx2(p, end);
        if ((any || road_ != SurveyRoad::baseline) && has_popcount()) return ascii_lines_popcount(p, end);
#endif
        return ascii_lines_with<false, false>(p, end);
    }

#if defined(__x86_64__) || defined(__i386__)
    // The same, built for processors with popcnt: a field count is a count of
    // set bits, and counting them inline costs about a tenth of the survey.
    [[gnu::target("popcnt")]] const unsigned char* ascii_lines_popcount(const unsigned char* p,
                                                                        const unsigned char* end) {
        return ascii_lines_with<true, false>(p, end);
    }

    // And with the masks made 32 bytes at a time.
    [[gnu::target("avx2,popcnt")]] const unsigned char* ascii_lines_avx2(const unsigned char* p,
                                                                         const unsigned char* end) {
        return ascii_lines_with<true, true>(p, end);
    }
#endif

    template <bool Hardware, bool Wide>
    [[gnu::always_inline]] const unsigned char* ascii_lines_with(const unsigned char* p,
                                                                 const unsigned char* end) {
        for (;;) {
            const bool fresh = !(masks_from_ <= p && p < masks_to_);
            if (fresh) build_masks<Wide>(p, end);
            const std::size_t start = static_cast<std::size_t>(p - masks_from_);
            std::size_t line = start;
            std::size_t w = line >> 6;
            std::uint64_t newlines = newline_[w] & (~std::uint64_t{0} << (line & 63));
            for (;;) {
                while (newlines != 0) {
                    const std::size_t stop = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(newlines));
                    newlines &= newlines - 1;
                    if (!plain_line<Hardware>(line, stop) && !masked_line(line, stop))
                        return masks_from_ + line;
                    line = stop + 1;
                }
                if (++w >= mask_words_) break;
                newlines = newline_[w];
            }
            p = masks_from_ + line;
            if (p == end || (line == start && fresh)) return p;
            masks_to_ = nullptr;  // the rest of the window is an unfinished line
        }
    }

    // Masks of [p, end) up to kWindowBytes; p starts a line, so a field
    // starts at p when p is no white space.
    template <bool Wide>
    [[gnu::always_inline]] void build_masks(const unsigned char* p, const unsigned char* end) {
        const std::size_t n = std::min(static_cast<std::size_t>(end - p), kWindowBytes);
        mask_words_ = (n + 63) / 64;
        any_high_ = 0;
        std::uint64_t carry = 1;
        for (std::size_t w = 0; w < mask_words_; ++w) {
            WordMasks m;
            if (64 * w + 64 <= n) {
                m = masks_of<Wide>(p + 64 * w);
            } else {
                // The last part word, padded with field bytes: no line ends there.
                std::array<unsigned char, 64> padded;
                padded.fill('x');
                std::memcpy(padded.data(), p + 64 * w, n - 64 * w);
                m = masks_of<Wide>(padded.data());
            }
            space_[w] = m.space;
            newline_[w] = m.newline;
            high_[w] = m.high;
            any_high_ |= m.high;
            starts_[w] = ~m.space & ((m.space << 1) | carry);
            carry = m.space >> 63;
        }
        masks_from_ = p;
        masks_to_ = p + n;
    }

    template <bool Wide>
    [[gnu::always_inline]] static WordMasks masks_of(const unsigned char* p) {
#if defined(__x86_64__)
        if constexpr (Wide) return word_masks_avx2(p);
#endif
        return word_masks(p);
    }

    // The line of window bytes [from, stop), stop its line feed, as
    // whole_ascii_line surveys it; false, surveying nothing, when a byte is not
    // ASCII.
    bool masked_line(std::size_t from, std::size_t stop) {
        if (any_high_ != 0 && next_bit(high_.data(), from, stop) != stop) return false;
        const std::size_t first = next_bit(starts_.data(), from, stop);
        if (first == stop) {
            end_line();
            return true;
        }
        const unsigned char b = masks_from_[first];
        line_has_bytes_ = true;
        if (b == kCommentLine || !bit_set(space_.data(), first + 1)) {
            kind_ = b == kCommentLine ? Kind::comment : Kind::word;
            mode_ = Mode::skip;
            end_line();
            return true;
        }
        first_byte_ = b;
        mode_ = Mode::first;  // end_line() names the kind from the first byte
        if (b == kProblemLine || b == kNodeLine || b == kArcLine)
            fields_ = count_bits(starts_.data(), first, stop);
        if (b == kArcLine && fields_ >= 4) keep_bounds(first, stop);
        end_line();
        return true;
    }

    // A node or arc line as generators write them, surveyed straight from the
    // masks: ASCII, its kind letter at the line's first byte and a blank after
    // it, and for an arc line of five fields or more a low of "0" and an up that
    // starts with a digit (nothing for the bounds check to say). Almost every
    // line of a large file is one; it needs none of the per-line state that
    // masked_line sets and end_line clears. False, surveying nothing, for any
    // other line.
    template <bool Hardware>
    [[gnu::always_inline]] bool plain_line(std::size_t from, std::size_t stop) {
        const unsigned char b = masks_from_[from];
        if ((b != kArcLine && b != kNodeLine) || !bit_set(space_.data(), from + 1)) return false;
        if (any_high_ != 0 && next_bit(high_.data(), from, stop) != stop) return false;
        const std::uint64_t fields = count_bits<Hardware>(starts_.data(), from, stop);
        if (b == kArcLine && fields >= 5) {
            // Fields 4 and 5 start at the 4th and 5th field starts after the letter.
            const std::size_t low = nth_bit<Hardware>(starts_.data(), from + 1, 2);
            const std::size_t up = nth_bit<Hardware>(starts_.data(), low + 1, 0);
            const unsigned char first_up = masks_from_[up];
            if (masks_from_[low] != '0' || !bit_set(space_.data(), low + 1) || first_up < '0' ||
                first_up > '9')
                return false;
        }
        const std::uint64_t line = ++line_number_;
        ++survey_.lines;
        if (b == kArcLine) {
            survey_.arc.add(line);
            count_fields(survey_.arc_fields, last_arc_count_, fields, line);
        } else {
            survey_.node.add(line);
            count_fields(survey_.node_fields, last_node_count_, fields, line);
        }
        return true;
    }

    // Fields 4 and 5 of an arc line, low and up, unless low is 0 and up starts
    // with a digit (check_bounds has nothing to say then).
    void keep_bounds(std::size_t first, std::size_t stop) {
        std::size_t at = first;
        for (int field = 1; field < 4; ++field) at = next_bit(starts_.data(), at + 1, stop);
        const std::size_t up = next_bit(starts_.data(), at + 1, stop);
        const unsigned char* bytes = masks_from_;
        if (bytes[at] == '0' && bit_set(space_.data(), at + 1) && up < stop && bytes[up] >= '0' &&
            bytes[up] <= '9')
            return;
        for (std::size_t i = at; !bit_set(space_.data(), i); ++i) low_.push(bytes[i]);
        for (std::size_t i = up; i < stop && !bit_set(space_.data(), i); ++i) up_.push(bytes[i]);
    }

    void field_byte(unsigned char b) {
        line_has_bytes_ = true;
        if (!in_field_) {
            in_field_ = true;
            ++fields_;
            if (mode_ == Mode::leading) {
                if (b == kCommentLine) {
                    kind_ = Kind::comment;
                    mode_ = Mode::skip;
                    return;
                }
                mode_ = Mode::first;
                first_byte_ = b;
                return;
            }
        } else if (mode_ == Mode::first) {
            kind_ = Kind::word;
            mode_ = Mode::skip;
            return;
        }
        if (kind_ == Kind::arc) {
            if (fields_ == 4) low_.push(b);
            if (fields_ == 5) up_.push(b);
        }
    }

    void first_field_ended() {
        switch (first_byte_) {
            case kProblemLine:
                kind_ = Kind::problem;
                break;
            case kNodeLine:
                kind_ = Kind::node;
                break;
            case kArcLine:
                kind_ = Kind::arc;
                break;
            default:
                kind_ = Kind::other_letter;
                mode_ = Mode::skip;
                return;
        }
        mode_ = Mode::fields;
    }

    void end_line() {
        ++line_number_;
        ++survey_.lines;
        if (mode_ == Mode::first) first_field_ended();
        if (mode_ == Mode::leading) kind_ = Kind::blank;
        const std::uint64_t line = line_number_;
        switch (kind_) {
            case Kind::blank:
                survey_.blank.add(line);
                break;
            case Kind::comment:
                survey_.comment.add(line);
                break;
            case Kind::word:
                survey_.word.add(line);
                break;
            case Kind::other_letter:
                survey_.other_letter.add(line);
                break;
            case Kind::problem:
                survey_.problem.add(line);
                survey_.last_problem_line = line;
                survey_.last_problem_fields = fields_;
                survey_.node_before_problem = survey_.node;
                survey_.arc_before_problem = survey_.arc;
                break;
            case Kind::node:
                survey_.node.add(line);
                count_fields(survey_.node_fields, last_node_count_, fields_, line);
                break;
            case Kind::arc:
                survey_.arc.add(line);
                count_fields(survey_.arc_fields, last_arc_count_, fields_, line);
                check_bounds(line);
                break;
        }
        mode_ = Mode::leading;
        kind_ = Kind::blank;
        fields_ = 0;
        in_field_ = false;
        line_has_bytes_ = false;
        byte_by_byte_ = false;
        low_.clear();
        up_.clear();
    }

    // The tally a field count went to last: most lines of a kind have the
    // same count, and a map's entries stay where they are.
    struct LastCount {
        std::uint64_t fields = 0;
        LineTally* tally = nullptr;
    };

    void count_fields(FieldCounts& counts, LastCount& last, std::uint64_t fields, std::uint64_t line) {
        if (last.tally == nullptr || last.fields != fields) {
            auto found = counts.find(fields);
            if (found == counts.end()) {
                const std::uint64_t key = counts.size() < kMaxFieldCounts ? fields : kOtherFieldCounts;
                found = counts.try_emplace(key).first;
            }
            last = {fields, &found->second};
        }
        last.tally->add(line);
    }

    void check_bounds(std::uint64_t line) {
        // The usual arc: low is 0 and up starts with a digit, so up is not
        // negative and not below low, whatever the rest of it reads as.
        if (low_.is_zero() && up_.starts_with_digit()) return;
        const auto low = low_.value();
        const auto up = up_.value();
        if (!up) return;
        if (*up < 0) survey_.negative_up.add(line);
        if (low && *low > *up) survey_.low_above_up.add(line);
    }

    enum class Kind { blank, comment, word, other_letter, problem, node, arc };

    SurveyRoad road_;
    LineSurvey survey_;
    std::uint64_t line_number_ = 0;
    Mode mode_ = Mode::leading;
    Kind kind_ = Kind::blank;
    unsigned char first_byte_ = 0;
    std::uint64_t fields_ = 0;
    bool in_field_ = false;
    bool line_has_bytes_ = false;
    // The line holds non-ASCII bytes: the rest of it goes byte by byte.
    bool byte_by_byte_ = false;
    ShortField low_, up_;
    LastCount last_node_count_, last_arc_count_;

    // The masks of the window [masks_from_, masks_to_) of the block being fed.
    static constexpr std::size_t kWindowBytes = 16384;
    static constexpr std::size_t kWindowWords = kWindowBytes / 64;
    const unsigned char* masks_from_ = nullptr;
    const unsigned char* masks_to_ = nullptr;
    std::size_t mask_words_ = 0;
    std::uint64_t any_high_ = 0;
    std::array<std::uint64_t, kWindowWords> space_{}, newline_{}, high_{}, starts_{};
};

constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

// Adds the tally of a later stretch whose lines are numbered from 1 after
// `offset` lines.
void join(LineTally& into, const LineTally& later, std::uint64_t offset) {
    if (later.count == 0) return;
    if (into.count == 0) into.first_line = later.first_line + offset;
    into.count += later.count;
}

// Joins field counts as one pass would have kept them: the later stretch's
// counts in the order they first appeared, a new one under its own key while
// fewer than kMaxFieldCounts are kept. Needs a later stretch without a
// catch-all bucket of its own.
void join(FieldCounts& into, const FieldCounts& later, std::uint64_t offset) {
    std::vector<const FieldCounts::value_type*> by_first;
    for (const auto& entry : later) by_first.push_back(&entry);
    std::sort(by_first.begin(), by_first.end(),
              [](const auto* a, const auto* b) { return a->second.first_line < b->second.first_line; });
    for (const auto* entry : by_first) {
        auto found = into.find(entry->first);
        if (found == into.end()) {
            const std::uint64_t key = into.size() < kMaxFieldCounts ? entry->first : kOtherFieldCounts;
            found = into.try_emplace(key).first;
        }
        join(found->second, entry->second, offset);
    }
}

// Joins the survey of the stretch after `into`'s.
void join(LineSurvey& into, const LineSurvey& later) {
    const std::uint64_t offset = into.lines;
    if (later.problem.count != 0) {
        // The last problem line is the later stretch's: what came before it
        // is all of `into` and the later stretch's own part.
        into.node_before_problem = into.node;
        into.arc_before_problem = into.arc;
        join(into.node_before_problem, later.node_before_problem, offset);
        join(into.arc_before_problem, later.arc_before_problem, offset);
        into.last_problem_line = later.last_problem_line + offset;
        into.last_problem_fields = later.last_problem_fields;
    }
    into.lines += later.lines;
    into.bytes += later.bytes;
    for (auto member :
         {&LineSurvey::comment, &LineSurvey::blank, &LineSurvey::problem, &LineSurvey::node, &LineSurvey::arc,
          &LineSurvey::other_letter, &LineSurvey::word, &LineSurvey::low_above_up, &LineSurvey::negative_up})
        join(into.*member, later.*member, offset);
    join(into.node_fields, later.node_fields, offset);
    join(into.arc_fields, later.arc_fields, offset);
}

bool has_catch_all(const LineSurvey& survey) {
    return survey.node_fields.contains(kOtherFieldCounts) || survey.arc_fields.contains(kOtherFieldCounts);
}

struct SurveyChunk {
    ChunkBuffer buffer;
    LineSurvey survey;
    int error = 0;
};

// The chunks of a regular file surveyed on `threads` threads and joined in
// order; nothing when a chunk gathered field counts under the catch-all
// bucket (which only one pass can tell apart).
std::optional<std::variant<LineSurvey, SurveyError>> survey_chunks(const InputFile& file,
                                                                   const ChunkPlan& plan, unsigned threads,
                                                                   const CancelCheck& cancel,
                                                                   SurveyRoad road) {
    const FileChunks chunks(file, plan.chunk_bytes);
    LineSurvey total;
    int error = 0;
    bool one_pass_needed = false;
    OrderedWork<SurveyChunk> work(chunks.count(), threads, [] { return SurveyChunk(); });
    work.run(
        cancel,
        [&](SurveyChunk& chunk, std::size_t k) {
            std::string_view text;
            std::string error_text;
            chunk.error = 0;
            if (!chunks.read(k, chunk.buffer, text, error_text, chunk.error)) return;
            chunk.survey = survey_bytes(text.data(), text.size(), road);
        },
        [&](SurveyChunk& chunk, std::size_t) {
            if (chunk.error != 0) {
                error = chunk.error;
                return false;
            }
            if (has_catch_all(chunk.survey)) {
                one_pass_needed = true;
                return false;
            }
            join(total, chunk.survey);
            return true;
        },
        [](SurveyChunk& chunk) { chunk.survey = LineSurvey(); });
    if (error != 0) return SurveyError{error};
    if (one_pass_needed) return std::nullopt;
    return total;
}

}  // namespace

std::variant<LineSurvey, SurveyError> survey_file(const std::string& path, const CancelCheck& cancel,
                                                  const ChunkPlan& plan, SurveyRoad road) {
    // Opened as the readers open it (retried when a signal interrupts it,
    // as opening a FIFO without a writer can be), and closed on every path.
    Outcome<InputFile> opened = InputFile::open(path, cancel);
    if (!opened.ok()) {
        const int code = opened.error_value().os_error;
        return SurveyError{code != 0 ? code : EINVAL};
    }
    const unsigned threads = threads_for_bytes(opened.value().regular_size(), plan);
    if (threads > 1) {
        if (auto surveyed = survey_chunks(opened.value(), plan, threads, cancel, road))
            return std::move(*surveyed);
    }
    // One pass: a small file, a stream, or chunks whose field counts only one pass tells apart
    // (the chunks are read at offsets and leave the file's own offset at its start).
    const int fd = opened.value().fd();
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    auto block = std::make_unique<unsigned char[]>(kBlockBytes + kLongestSpace);
    Surveyor surveyor(road);
    std::size_t carried = 0;
    for (;;) {
        cancel.poll();
        const ssize_t got = ::read(fd, block.get() + carried, kBlockBytes);
        if (got < 0) {
            if (errno == EINTR) {
                cancel.poll_after_signal();
                continue;
            }
            return SurveyError{errno};
        }
        const bool last = got == 0;
        const std::size_t filled = carried + static_cast<std::size_t>(got);
        const std::size_t left = surveyor.feed(block.get(), block.get() + filled, last);
        if (last) break;
        std::memmove(block.get(), block.get() + filled - left, left);
        carried = left;
    }
    return surveyor.finish();
}

LineSurvey survey_bytes(const char* data, std::size_t size, SurveyRoad road) {
    Surveyor surveyor(road);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    surveyor.feed(bytes, bytes + size, true);
    return surveyor.finish();
}

}  // namespace quendix::companion
