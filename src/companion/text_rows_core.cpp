#include "companion/text_rows_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/int_format.h"
#include "chunked/ordered_work.h"
#include "chunked/parallel.h"

namespace quendix::companion {

namespace {

// Literals this short are copied as one fixed-size block (the next piece
// overwrites the excess), which spares a call to memcpy per piece of a line.
constexpr std::size_t kShortLiteral = kTextSlack;

// A literal kept with room for the fixed-size copy.
struct Literal {
    std::string_view text;
    char padded[kShortLiteral] = {};

    explicit Literal(std::string_view s) : text(s) {
        if (s.size() <= kShortLiteral) std::memcpy(padded, s.data(), s.size());
    }
    char* put(char* out) const {
        if (text.size() <= kShortLiteral) {
            std::memcpy(out, padded, kShortLiteral);
        } else {
            std::memcpy(out, text.data(), text.size());
        }
        return out + text.size();
    }
};

// Pieces of a line whose text a later piece may copy instead of formatting
// the same value again (the mps lines name a column's arc three times and its
// commodity five).
constexpr std::size_t kRemembered = 32;

// A value with the literal text before it: a line's literals are folded
// into the value that follows them, so that a line takes one step per value
// (and one more for a literal ending it) whatever the literals' count.
struct Piece {
    PartKind kind;  // `literal`: the prefix alone (the end of a line)
    Literal prefix;
    Literal literal;
    Literal otherwise;
    const char* first;
    std::ptrdiff_t stride;
    std::uint64_t add;
    // An earlier piece of the line with the same column and form, whose text
    // this one copies; kRemembered when none.
    std::size_t same_as = kRemembered;
};

bool same_text(const Piece& a, const Piece& b) {
    const bool number = a.kind == PartKind::decimal || a.kind == PartKind::magnitude;
    return number && a.kind == b.kind && a.first == b.first && a.stride == b.stride && a.add == b.add;
}

// The literals' text, kept apart from the parts (which only view theirs)
// when adjacent literals are joined.
struct Pieces {
    std::vector<Piece> pieces;
    std::vector<std::unique_ptr<std::string>> joined;
};

Pieces pieces_of(std::span<const TextPart> parts) {
    Pieces out;
    std::string pending;
    bool has_pending = false;
    const auto prefix = [&]() -> std::string_view {
        if (!has_pending) return {};
        has_pending = false;
        return *out.joined.emplace_back(std::make_unique<std::string>(std::exchange(pending, {})));
    };
    for (const TextPart& part : parts) {
        if (part.kind == PartKind::literal) {
            pending += part.literal;
            has_pending = has_pending || !part.literal.empty();
            continue;
        }
        Piece piece{part.kind,
                    Literal(prefix()),
                    Literal(part.literal),
                    Literal(part.otherwise),
                    part.first,
                    part.stride,
                    static_cast<std::uint64_t>(part.add)};
        // The first match is one whose text is formatted (a copy's original matches earlier).
        for (std::size_t j = 0; j < std::min(out.pieces.size(), kRemembered); ++j) {
            if (same_text(out.pieces[j], piece)) {
                piece.same_as = j;
                break;
            }
        }
        out.pieces.push_back(piece);
    }
    if (has_pending)
        out.pieces.push_back({PartKind::literal, Literal(prefix()), Literal({}), Literal({}), nullptr, 0, 0});
    return out;
}

char* render_line(std::span<const Piece> pieces, std::size_t row, char* out) {
    const char* text_begin[kRemembered];
    std::size_t text_size[kRemembered];
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        out = piece.prefix.put(out);
        if (piece.kind == PartKind::literal) continue;
        if (piece.same_as != kRemembered) {
            // A fixed-size move (the room counted for a value) instead of a call to memcpy; the
            // text may end less than that before `out`, hence a move.
            std::memmove(out, text_begin[piece.same_as], kMaxDecimalText);
            out += text_size[piece.same_as];
            continue;
        }
        char* const begin = out;
        std::int64_t value;
        std::memcpy(&value, piece.first + static_cast<std::ptrdiff_t>(row) * piece.stride, sizeof value);
        switch (piece.kind) {
            case PartKind::decimal:
                out = format_decimal(
                    out, static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + piece.add));
                break;
            case PartKind::magnitude:
                out = format_decimal(out, value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                                    : static_cast<std::uint64_t>(value));
                break;
            case PartKind::sign:
                *out++ = value < 0 ? '-' : '+';
                break;
            case PartKind::choice:
                out = (value == 0 ? piece.literal : piece.otherwise).put(out);
                break;
            case PartKind::literal:
                break;
        }
        if (i < kRemembered) {
            text_begin[i] = begin;
            text_size[i] = static_cast<std::size_t>(out - begin);
        }
    }
    return out;
}

char* render_pieces(std::span<const Piece> pieces, std::size_t begin, std::size_t end, char* out) {
    for (std::size_t row = begin; row < end; ++row) out = render_line(pieces, row, out);
    return out;
}

// A chunk's text, its room kept from chunk to chunk.
class Chunk {
public:
    char* room(std::size_t bytes) {
        if (capacity_ < bytes + kTextSlack) {
            capacity_ = std::max(bytes + kTextSlack, 2 * capacity_);
            data_ = std::make_unique_for_overwrite<char[]>(capacity_);
        }
        return data_.get();
    }
    // Room for `more` bytes after `end` (within this chunk's text), the text
    // before it kept; returns where `end` now lies.
    char* grow(char* end, std::size_t more) {
        const auto used = static_cast<std::size_t>(end - data_.get());
        if (capacity_ >= used + more + kTextSlack) return end;
        const std::size_t capacity = std::max(used + more + kTextSlack, 2 * capacity_);
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(data.get(), data_.get(), used);
        data_ = std::move(data);
        capacity_ = capacity;
        return data_.get() + used;
    }
    void set_size(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Writes all of `text`; the errno of a failed write, or 0.
int write_all(int fd, const char* text, std::size_t size) {
    while (size != 0) {
        const ssize_t n = ::write(fd, text, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Starts the device writes of what was written to a regular file, every
// kWritebackBytes, so that they run alongside the formatting and the flush
// before the file's rename (quendix_tools.atomic) finds little left to do.
// Only a hint: on anything but a regular file, or on failure, nothing
// happens.
class Writeback {
public:
    static constexpr std::size_t kWritebackBytes = std::size_t{8} << 20;

    explicit Writeback(int fd) : fd_(fd) {
#ifdef SYNC_FILE_RANGE_WRITE
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            from_ = at;
            to_ = at;
            active_ = true;
        }
#endif
    }

    void written(std::size_t bytes) {
#ifdef SYNC_FILE_RANGE_WRITE
        if (!active_) return;
        to_ += static_cast<off_t>(bytes);
        if (static_cast<std::size_t>(to_ - from_) < kWritebackBytes) return;
        if (::sync_file_range(fd_, from_, to_ - from_, SYNC_FILE_RANGE_WRITE) != 0) active_ = false;
        from_ = to_;
#else
        (void)bytes;
#endif
    }

private:
    int fd_;
    off_t from_ = 0;
    off_t to_ = 0;
    bool active_ = false;
};

unsigned threads_for(const WritePlan& plan, std::size_t chunks, std::size_t bound) {
    if (bound < plan.parallel_from_bound) return 1;
    const unsigned threads = plan.threads == 0 ? machine_threads() : plan.threads;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, chunks)));
}

// Runs produce(Chunk&, k) for chunks [0, chunks), on several threads when
// their text (at most `bound` bytes) is worth it, and writes them to `fd`
// in order.
template <class Produce>
WriteResult write_chunks(int fd, std::size_t chunks, std::size_t bound, const WritePlan& plan,
                         const CancelCheck& cancel, Produce produce) {
    WriteResult result;
    if (chunks == 0) return result;
    OrderedWork<Chunk> work(chunks, threads_for(plan, chunks, bound), [] { return Chunk(); });
    Writeback writeback(fd);
    work.run(
        cancel, produce,
        [&](Chunk& chunk, std::size_t) {
            result.os_error = write_all(fd, chunk.data(), chunk.size());
            if (result.os_error != 0) return false;
            result.written += chunk.size();
            writeback.written(chunk.size());
            return true;
        },
        [](Chunk&) {});
    return result;
}

}  // namespace

std::size_t line_bound(std::span<const TextPart> parts) {
    std::size_t line = 0;
    for (const TextPart& part : parts) {
        switch (part.kind) {
            case PartKind::literal:
                line += part.literal.size();
                break;
            case PartKind::decimal:
            case PartKind::magnitude:
                line += kMaxDecimalText;
                break;
            case PartKind::sign:
                line += 1;
                break;
            case PartKind::choice:
                line += std::max(part.literal.size(), part.otherwise.size());
                break;
        }
    }
    return line;
}

std::size_t longest_text(std::span<const TextPart> parts, std::size_t rows) {
    const std::size_t line = line_bound(parts);
    if (line != 0 && rows > (std::numeric_limits<std::size_t>::max() - kTextSlack) / line) return 0;
    return line * rows;
}

char* render_rows(std::span<const TextPart> parts, std::size_t begin, std::size_t end, char* out) {
    return render_pieces(pieces_of(parts).pieces, begin, end, out);
}

bool order_by_key(std::span<const std::int64_t> keys, std::size_t bins, std::span<std::int64_t> order) {
    std::vector<std::uint64_t> next(bins + 1, 0);
    for (const std::int64_t key : keys) {
        if (key < 0 || static_cast<std::uint64_t>(key) >= bins) return false;
        ++next[static_cast<std::size_t>(key) + 1];
    }
    for (std::size_t b = 1; b <= bins; ++b) next[b] += next[b - 1];
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[next[static_cast<std::size_t>(keys[i])]++] = static_cast<std::int64_t>(i);
    return true;
}

WriteResult write_rows(int fd, std::span<const TextPart> parts, std::size_t rows, const WritePlan& plan,
                       const CancelCheck& cancel) {
    const Pieces held = pieces_of(parts);
    const std::span<const Piece> pieces = held.pieces;
    const std::size_t line = std::max<std::size_t>(1, line_bound(parts));
    const std::size_t per_chunk = std::max<std::size_t>(1, plan.chunk_bound / line);
    const std::size_t chunks = rows / per_chunk + (rows % per_chunk != 0 ? 1 : 0);
    return write_chunks(
        fd, chunks, rows > SIZE_MAX / line ? SIZE_MAX : rows * line, plan, cancel,
        [&](Chunk& chunk, std::size_t k) {
            const std::size_t begin = k * per_chunk;
            const std::size_t end = std::min(rows, begin + per_chunk);
            chunk.set_size(render_pieces(pieces, begin, end, chunk.room((end - begin) * line)));
        });
}

WriteResult write_groups(int fd, const TextGroups& groups, const WritePlan& plan, const CancelCheck& cancel) {
    const Pieces head_held = pieces_of(groups.head);
    const Pieces term_held = pieces_of(groups.term);
    const Pieces tail_held = pieces_of(groups.tail);
    const std::span<const Piece> head = head_held.pieces;
    const std::span<const Piece> term = term_held.pieces;
    const std::span<const Piece> tail = tail_held.pieces;
    const std::size_t group_line = line_bound(groups.head) + line_bound(groups.tail);
    const std::size_t term_line = line_bound(groups.term);
    const std::span<const std::uint64_t> first = groups.first_term;
    const std::size_t count = first.empty() ? 0 : first.size() - 1;
    const auto bound_of = [&](std::size_t begin, std::size_t end) {
        return (end - begin) * group_line + static_cast<std::size_t>(first[end] - first[begin]) * term_line;
    };
    // Chunks of whole groups, about the plan's bound each (a group with more
    // terms than that is a chunk of its own).
    std::vector<std::size_t> starts;
    for (std::size_t g = 0; g < count;) {
        starts.push_back(g);
        std::size_t end = g + 1;
        while (end < count && bound_of(g, end + 1) <= plan.chunk_bound) ++end;
        g = end;
    }
    starts.push_back(count);
    return write_chunks(fd, starts.size() - 1, count == 0 ? 0 : bound_of(0, count), plan, cancel,
                        [&](Chunk& chunk, std::size_t k) {
                            const std::size_t begin = starts[k];
                            const std::size_t end = starts[k + 1];
                            char* out = chunk.room(bound_of(begin, end));
                            for (std::size_t g = begin; g < end; ++g) {
                                if (!head.empty()) out = render_line(head, g, out);
                                out = render_pieces(term, first[g], first[g + 1], out);
                                if (!tail.empty()) out = render_line(tail, g, out);
                            }
                            chunk.set_size(out);
                        });
}

namespace {

// Rows of a block of write_columns: a block's values stay in the cache while
// its rows are read once, each value's text going to its column's piece.
constexpr std::size_t kColumnBlockBytes = std::size_t{1} << 19;

// Most bytes of a thread's room for the pieces of a block (see write_block).
constexpr std::size_t kColumnScratchBytes = std::size_t{4} << 20;

// Blocks whose pieces are handed to the device together (a hint, as in
// Writeback): about this many bytes of text.
constexpr std::size_t kColumnWritebackBytes = std::size_t{8} << 20;

// The text of each value below kSmallValues with a space after it, in the low bytes of a word
// whose top byte holds the text's length: most generated values are small, and one load and one
// store of a word make their text (on a little-endian machine; its first byte is stored first).
constexpr std::uint64_t kSmallValues = 10000;

const std::uint64_t* small_texts() {
    static const std::vector<std::uint64_t> texts = [] {
        std::vector<std::uint64_t> made(kSmallValues);
        for (std::uint64_t v = 0; v < kSmallValues; ++v) {
            char text[8] = {};
            char* const end = format_decimal(text, v);
            *end = ' ';
            const auto length = static_cast<std::uint64_t>(end + 1 - text);
            std::uint64_t word = 0;
            for (std::uint64_t i = 0; i < length; ++i)
                word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
            made[v] = word | length << 56;
        }
        return made;
    }();
    return texts.data();
}

class ColumnWriter {
public:
    ColumnWriter(int fd, const IntegerTable& table, const WritePlan& plan)
        : fd_(fd),
          table_(table),
          block_rows_(
              std::max<std::size_t>(64, kColumnBlockBytes / (8 * std::max<std::size_t>(1, table.columns)))),
          blocks_((table.rows + block_rows_ - 1) / block_rows_),
          lengths_(blocks_ * table.columns, 0),
          starts_(blocks_ * table.columns, 0),
          threads_(table.rows * table.columns * 8 < plan.parallel_from_bound
                       ? 1
                       : static_cast<unsigned>(std::max<std::size_t>(
                             1, std::min<std::size_t>(plan.threads == 0 ? machine_threads() : plan.threads,
                                                      blocks_)))) {}

    WriteResult run(const CancelCheck& cancel) {
        WriteResult result;
        const off_t base = ::lseek(fd_, 0, SEEK_CUR);
        if (base < 0) {
            result.os_error = errno;
            return result;
        }
        // Writes at a chosen place land at the end of a file opened for appending.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || (flags & O_APPEND) != 0) {
            result.os_error = flags < 0 ? errno : EINVAL;
            return result;
        }
        if (table_.rows == 0) {
            const std::string newlines(table_.columns, '\n');
            result.os_error = write_all(fd_, newlines.data(), newlines.size());
            if (result.os_error == 0) result.written = newlines.size();
            return result;
        }
        const bool negate = table_.negate;
        in_blocks(cancel, [&](std::size_t b, std::vector<char>&) {
            if (negate) {
                count_block<true>(b);
            } else {
                count_block<false>(b);
            }
        });
        // Each block's piece of each line starts where the pieces before it end.
        std::uint64_t at = static_cast<std::uint64_t>(base);
        for (std::size_t c = 0; c < table_.columns; ++c) {
            for (std::size_t b = 0; b < blocks_; ++b) {
                starts_[b * table_.columns + c] = at;
                at += lengths_[b * table_.columns + c];
            }
        }
        const std::uint64_t text = at - static_cast<std::uint64_t>(base);
        writeback_blocks_ = std::max<std::size_t>(
            1, static_cast<std::size_t>(static_cast<double>(kColumnWritebackBytes) *
                                        static_cast<double>(blocks_) /
                                        static_cast<double>(std::max<std::uint64_t>(1, text))));
        in_blocks(cancel, [&](std::size_t b, std::vector<char>& scratch) {
            if (negate) {
                write_block<true>(b, scratch);
            } else {
                write_block<false>(b, scratch);
            }
        });
        result.os_error = error_.load();
        if (result.os_error != 0) return result;
#ifdef SYNC_FILE_RANGE_WRITE
        // The device writes of the lines not yet started start now, beside what the caller
        // formats next, so that the flush before the file's rename finds less to do (a hint:
        // failure is harmless).
        (void)::sync_file_range(fd_, base, static_cast<off_t>(at) - base, SYNC_FILE_RANGE_WRITE);
#endif
        result.written = static_cast<std::size_t>(text);
        if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) result.os_error = errno;
        return result;
    }

private:
    // Generated values are mostly below kSmallValues: their length (with the space) is in the
    // table of their texts; the others take a branch-free count.
    template <bool Negate>
    static std::uint64_t text_length(std::int64_t v, const std::uint64_t* small) {
        const std::uint64_t u =
            Negate ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        if (u < kSmallValues) return small[u] >> 56;
        const bool negative = static_cast<std::int64_t>(u) < 0;
        const std::uint64_t magnitude = negative ? std::uint64_t{0} - u : u;
        const auto estimate = static_cast<std::size_t>(std::bit_width(magnitude) * 1233) >> 12;
        return (negative ? 2 : 1) + estimate +
               (magnitude >= int_format_detail::kPowersOfTen[estimate] ? 1 : 0);
    }

    template <bool Negate>
    static std::int64_t read_value(const char* at) {
        std::int64_t v;
        std::memcpy(&v, at, sizeof v);
        return Negate ? static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(v)) : v;
    }

    std::pair<std::size_t, std::size_t> rows_of(std::size_t b) const {
        const std::size_t begin = b * block_rows_;
        return {begin, std::min(table_.rows, begin + block_rows_)};
    }

    // The bytes of the block's piece of each line, each value's text with the separator after it.
    template <bool Negate>
    void count_block(std::size_t b) {
        const auto [begin, end] = rows_of(b);
        // The table's fields are copied to locals: the stores to the lengths could alias them
        // (uint64_t and ptrdiff_t), which would reload them for every value.
        const IntegerTable table = table_;
        std::uint64_t* const lengths = lengths_.data() + b * table.columns;
        const std::uint64_t* const small = small_texts();
        for (std::size_t r = begin; r < end; ++r) {
            const char* const row = table.first + static_cast<std::ptrdiff_t>(r) * table.row_stride;
            for (std::size_t c = 0; c < table.columns; ++c)
                lengths[c] += text_length<Negate>(
                    read_value<false>(row + static_cast<std::ptrdiff_t>(c) * table.column_stride), small);
        }
    }

    // The block's rows are read once, in order, each value's text appended to its column's
    // piece (each piece has room for the longest text); then each piece is written at its place.
    template <bool Negate>
    void write_block(std::size_t b, std::vector<char>& scratch) {
        const auto [begin, end] = rows_of(b);
        const std::size_t columns = table_.columns;
        const std::size_t room = (end - begin) * (kMaxDecimalText + 1) + kTextSlack;
        // The block's columns in groups whose pieces fit in kColumnScratchBytes (all of them
        // unless there are thousands): a wide table keeps a thread's room small.
        const std::size_t group = std::min(columns, std::max<std::size_t>(1, kColumnScratchBytes / room));
        // The pieces' ends first, then their text; resized once per thread (the first block is
        // the largest).
        const std::size_t ends_bytes = group * sizeof(char*);
        if (scratch.size() < ends_bytes + group * room) scratch.resize(ends_bytes + group * room);
        char** const ends = reinterpret_cast<char**>(scratch.data());
        char* const text = scratch.data() + ends_bytes;
        const IntegerTable table = table_;
        const std::uint64_t* const small = small_texts();
        for (std::size_t first = 0; first < columns && error_.load() == 0; first += group) {
            const std::size_t count = std::min(group, columns - first);
            for (std::size_t i = 0; i < count; ++i) ends[i] = text + i * room;
            const char* const at = table.first + static_cast<std::ptrdiff_t>(first) * table.column_stride;
            for (std::size_t r = begin; r < end; ++r) {
                const char* const row = at + static_cast<std::ptrdiff_t>(r) * table.row_stride;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::int64_t v =
                        read_value<Negate>(row + static_cast<std::ptrdiff_t>(i) * table.column_stride);
                    char* out = ends[i];
                    // A negative value turns huge here and takes the general path.
                    if (std::endian::native == std::endian::little &&
                        static_cast<std::uint64_t>(v) < kSmallValues) {
                        const std::uint64_t word = small[v];
                        std::memcpy(out, &word, sizeof word);
                        out += word >> 56;
                    } else {
                        out = format_decimal(out, v);
                        *out++ = ' ';
                    }
                    ends[i] = out;
                }
            }
            for (std::size_t i = 0; i < count && error_.load() == 0; ++i) {
                const std::size_t c = first + i;
                char* const piece = text + i * room;
                if (end == table.rows) ends[i][-1] = '\n';
                // The text is as long as counted unless the table changed meanwhile (another
                // thread of the caller's): the file is then wrong, but nothing is written out of
                // place.
                const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(ends[i] - piece),
                                                               lengths_[b * columns + c]);
                const int error = write_at(piece, size, starts_[b * columns + c]);
                if (error != 0) {
                    int none = 0;
                    error_.compare_exchange_strong(none, error);
                }
            }
        }
#ifdef SYNC_FILE_RANGE_WRITE
        // The device writes of the last few blocks' pieces start now, beside the formatting of the
        // next ones (a hint: failure is harmless; a piece not yet written is flushed later).
        if ((b + 1) % writeback_blocks_ == 0 && error_.load() == 0) {
            const std::size_t first = b + 1 - writeback_blocks_;
            for (std::size_t c = 0; c < columns; ++c) {
                const std::uint64_t from = starts_[first * columns + c];
                const std::uint64_t to = starts_[b * columns + c] + lengths_[b * columns + c];
                (void)::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                        SYNC_FILE_RANGE_WRITE);
            }
        }
#endif
    }

    int write_at(const char* text, std::size_t size, std::uint64_t at) const {
        while (size != 0) {
            const ssize_t n = ::pwrite(fd_, text, std::min<std::size_t>(size, std::size_t{1} << 30),
                                       static_cast<off_t>(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            text += n;
            size -= static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
        }
        return 0;
    }

    // Runs step(b, scratch) for every block, on the writer's threads; only the
    // calling thread polls `cancel`, and its stop stops the others too.
    template <class Step>
    void in_blocks(const CancelCheck& cancel, Step step) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        run_in_parallel(threads_, [&](unsigned worker) {
            std::vector<char> scratch;
            for (std::size_t b; !stop.load() && (b = next.fetch_add(1)) < blocks_;) {
                if (worker == 0) {
                    try {
                        cancel.poll();
                    } catch (...) {
                        stop = true;
                        throw;
                    }
                }
                step(b, scratch);
            }
        });
    }

    int fd_;
    IntegerTable table_;
    std::size_t block_rows_;
    std::size_t blocks_;
    // Pass one: the bytes of each block's piece of each line, and where it starts.
    std::vector<std::uint64_t> lengths_;
    std::vector<std::uint64_t> starts_;
    std::size_t writeback_blocks_ = 1;
    unsigned threads_;
    std::atomic<int> error_{0};
};

}  // namespace

WriteResult write_columns(int fd, const IntegerTable& table, const WritePlan& plan,
                          const CancelCheck& cancel) {
    return ColumnWriter(fd, table, plan).run(cancel);
}

namespace {

// The share of the plan's chunk bound a chunk of node rows takes.
constexpr std::size_t kNodeChunkShare = 4;

// Most bytes of a node row without its terms, and of one term.
constexpr std::size_t kNodeRowBound = 24 + 3 * kMaxDecimalText;
constexpr std::size_t kTermBound = 8 + 2 * kMaxDecimalText;

char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

struct NodeChunk {
    std::size_t begin;
    std::size_t end;
};

class NodeRowWriter {
public:
    // The usable column is read at random, once per term: as bits it stays in
    // the cache (an eighth of the bytes), where the byte column of a large
    // instance does not.
    explicit NodeRowWriter(const NodeRows& rows) : rows_(rows), usable_((rows.usable.size() + 63) / 64, 0) {
        for (std::size_t arc = 0; arc < rows.usable.size(); ++arc)
            usable_[arc / 64] |= std::uint64_t{rows.usable[arc] != 0} << (arc % 64);
    }

    std::size_t terms(std::size_t begin, std::size_t end) const {
        return static_cast<std::size_t>(rows_.out_start[end] - rows_.out_start[begin]) +
               static_cast<std::size_t>(rows_.in_start[end] - rows_.in_start[begin]);
    }

    std::size_t bound(std::size_t begin, std::size_t end) const {
        return (end - begin) * kNodeRowBound + terms(begin, end) * kTermBound;
    }

    // Chunks of nodes of about `chunk_bound` bytes each.
    std::vector<NodeChunk> chunks(std::size_t chunk_bound) const {
        std::vector<NodeChunk> out;
        const std::size_t nodes = rows_.out_start.size() - 1;
        for (std::size_t begin = 0; begin < nodes;) {
            std::size_t end = begin + 1;
            while (end < nodes && bound(begin, end + 1) <= chunk_bound) ++end;
            out.push_back({begin, end});
            begin = end;
        }
        return out;
    }

    char* render(const NodeChunk& chunk, char* out) {
        char commodity[kMaxDecimalText + kTextSlack];
        const std::string_view k_text(
            commodity, static_cast<std::size_t>(format_decimal(commodity, rows_.commodity + 1) - commodity));
        for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
            char* const row = out;
            out = put_text(out, " n");
            out = format_decimal(out, static_cast<std::uint64_t>(i) + 1);
            *out++ = '_';
            out = put_text(out, k_text);
            out = put_text(out, ":\n");
            char* const terms_at = out;
            out = put_terms(out, rows_.out_arcs, rows_.out_start, i, " + x", k_text);
            out = put_terms(out, rows_.in_arcs, rows_.in_start, i, " - x", k_text);
            std::int64_t rhs;
            std::memcpy(&rhs, rows_.supply_first + static_cast<std::ptrdiff_t>(i) * rows_.supply_stride,
                        sizeof rhs);
            if (out == terms_at) {
                if (rhs == 0) {
                    out = row;
                    continue;
                }
                out = put_text(terms_at - 1, " 0 zero\n");
                zero_column_.store(true, std::memory_order_relaxed);
            }
            out = put_text(out, " = ");
            out = format_decimal(out, rhs);
            *out++ = '\n';
        }
        return out;
    }

    bool zero_column() const { return zero_column_.load(); }

private:
    char* put_terms(char* out, std::span<const std::int32_t> arcs, std::span<const std::int32_t> start,
                    std::size_t node, std::string_view sign, std::string_view k_text) const {
        for (auto j = static_cast<std::size_t>(start[node]); j < static_cast<std::size_t>(start[node + 1]);
             ++j) {
            const auto arc = static_cast<std::size_t>(arcs[j]);
            if ((usable_[arc / 64] >> (arc % 64) & 1) == 0) continue;
            out = put_text(out, sign);
            out = format_decimal(out, static_cast<std::uint64_t>(arc) + 1);
            *out++ = '_';
            out = put_text(out, k_text);
            *out++ = '\n';
        }
        return out;
    }

    const NodeRows& rows_;
    std::vector<std::uint64_t> usable_;
    std::atomic<bool> zero_column_{false};
};

}  // namespace

NodeRowsResult write_node_rows(int fd, const NodeRows& rows, const WritePlan& plan,
                               const CancelCheck& cancel) {
    NodeRowWriter writer(rows);
    // A node row's bound is several times its text, and every slot of the ordered work keeps
    // a chunk's text: smaller chunks keep the export's memory near the instance's.
    const std::vector<NodeChunk> chunks = writer.chunks(plan.chunk_bound / kNodeChunkShare);
    std::size_t bound = 0;
    for (const NodeChunk& chunk : chunks) bound += writer.bound(chunk.begin, chunk.end);
    NodeRowsResult result;
    result.write = write_chunks(fd, chunks.size(), bound, plan, cancel, [&](Chunk& chunk, std::size_t k) {
        const NodeChunk& nodes = chunks[k];
        chunk.set_size(writer.render(nodes, chunk.room(writer.bound(nodes.begin, nodes.end))));
    });
    result.zero_column = writer.zero_column();
    return result;
}

std::int64_t ArcTable::at(std::size_t row, std::size_t column) const {
    std::int64_t value;
    std::memcpy(&value,
                first + static_cast<std::ptrdiff_t>(row) * row_stride +
                    static_cast<std::ptrdiff_t>(column) * column_stride,
                sizeof value);
    return value;
}

namespace {

// Most bytes of one line of any layout: eight numbers and their literals.
constexpr std::size_t kArcLineBound = 8 * kMaxDecimalText + 64;
// Arcs formatted as one chunk: a few hundred KB of text at K = 10, so that
// every core gets chunks of even a small file and a chunk stays in the cache.
constexpr std::size_t kChunkLines = std::size_t{1} << 13;

char* put_literal(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

std::uint64_t one_based(std::int64_t value) { return static_cast<std::uint64_t>(value) + 1; }

char* put_magnitude(char* out, std::int64_t value) {
    return format_decimal(out, value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                         : static_cast<std::uint64_t>(value));
}

class ArcLineWriter {
public:
    explicit ArcLineWriter(const ArcLines& lines) : lines_(lines) {
        for (std::size_t k = 0; k < lines.commodities && k < kShortCommodities; ++k) {
            char* end = format_decimal(k_text_[k], k + 1);
            k_size_[k] = static_cast<unsigned char>(end - k_text_[k]);
        }
    }

    std::size_t arcs_per_chunk() const {
        return std::max<std::size_t>(1, kChunkLines / std::max<std::size_t>(1, lines_.commodities));
    }

    std::size_t arc_bound() const { return (2 * lines_.commodities + 2) * kArcLineBound; }

    void render(Chunk& chunk, std::size_t begin, std::size_t end) {
        char* out = chunk.room(std::min(end - begin, arcs_per_chunk()) * arc_bound());
        for (std::size_t i = begin; i < end; ++i) {
            out = chunk.grow(out, arc_bound());
            out = render_arc(i, out);
        }
        chunk.set_size(out);
    }

    bool zero_column() const { return zero_column_.load(); }

private:
    static constexpr std::size_t kShortCommodities = 64;

    // "_<k+1>" after a column's arc number.
    char* put_commodity(char* out, std::size_t k) const {
        *out++ = '_';
        return put_commodity_number(out, k);
    }

    // "<k+1>"; the first commodities' text is kept.
    char* put_commodity_number(char* out, std::size_t k) const {
        if (k < kShortCommodities) {
            std::memcpy(out, k_text_[k], kMaxDecimalText);
            return out + k_size_[k];
        }
        return format_decimal(out, static_cast<std::uint64_t>(k) + 1);
    }

    // "x<arc+1>_<k+1>", the arc's number given as text.
    char* put_column(char* out, std::string_view arc_text, std::size_t k) const {
        *out++ = 'x';
        return put_commodity(put_literal(out, arc_text), k);
    }

    char* put_node_row(char* out, std::int64_t node, std::size_t k) const {
        *out++ = 'n';
        return put_commodity(format_decimal(out, one_based(node)), k);
    }

    char* render_arc(std::size_t i, char* out) {
        const std::size_t arc = lines_.list.empty() ? i : static_cast<std::size_t>(lines_.list[i]);
        char arc_buffer[kMaxDecimalText + kTextSlack];
        const std::string_view arc_text(
            arc_buffer, static_cast<std::size_t>(
                            format_decimal(arc_buffer, static_cast<std::uint64_t>(arc) + 1) - arc_buffer));
        const std::size_t K = lines_.commodities;
        switch (lines_.layout) {
            case ArcLayout::mnetgen_arc:
                return mnetgen_arc(i, arc, out);
            case ArcLayout::lp_arc_row:
                return lp_arc_row(arc, arc_text, out);
            case ArcLayout::mnetgen_supply:
                return mnetgen_supply(arc, arc_text, out);
            default:
                break;
        }
        for (std::size_t k = 0; k < K; ++k) {
            const std::int64_t capacity = lines_.capacities.at(arc, k);
            if (capacity <= 0) continue;
            switch (lines_.layout) {
                case ArcLayout::mps_column: {
                    const std::int64_t cost = lines_.costs.at(arc, k);
                    *out++ = ' ';
                    char* const name = out;
                    out = put_column(out, arc_text, k);
                    const auto name_size = static_cast<std::size_t>(out - name);
                    out = put_literal(out, " cost ");
                    out = format_decimal(out, cost);
                    *out++ = ' ';
                    out = put_node_row(out, lines_.tail.at(arc, 0), k);
                    out = put_literal(out, " 1\n ");
                    std::memmove(out, name, name_size);
                    out += name_size;
                    *out++ = ' ';
                    out = put_node_row(out, lines_.head.at(arc, 0), k);
                    out = put_literal(out, " -1 b");
                    out = put_literal(out, arc_text);
                    out = put_literal(out, " 1\n");
                    break;
                }
                case ArcLayout::mps_loop_column:
                    *out++ = ' ';
                    out = put_column(out, arc_text, k);
                    out = put_literal(out, " cost ");
                    out = format_decimal(out, lines_.costs.at(arc, k));
                    out = put_literal(out, " b");
                    out = put_literal(out, arc_text);
                    out = put_literal(out, " 1\n");
                    break;
                case ArcLayout::mps_bound:
                    out = put_literal(out, " UP bnd ");
                    out = put_column(out, arc_text, k);
                    *out++ = ' ';
                    out = format_decimal(out, capacity);
                    *out++ = '\n';
                    break;
                case ArcLayout::lp_objective: {
                    const std::int64_t cost = lines_.costs.at(arc, k);
                    out = put_literal(out, cost < 0 ? " - " : " + ");
                    out = put_magnitude(out, cost);
                    *out++ = ' ';
                    out = put_column(out, arc_text, k);
                    *out++ = '\n';
                    break;
                }
                case ArcLayout::lp_bound:
                    *out++ = ' ';
                    out = put_column(out, arc_text, k);
                    out = put_literal(out, " <= ");
                    out = format_decimal(out, capacity);
                    *out++ = '\n';
                    break;
                case ArcLayout::mnetgen_arc:
                case ArcLayout::lp_arc_row:
                case ArcLayout::mnetgen_supply:
                    break;
            }
        }
        return out;
    }

    // The arc's lines: one per commodity that may use it; one line for all
    // (commodity -1) when every commodity may, at one capacity and one cost;
    // one line (commodity 1, its capacity) when none may, so that the file
    // still holds the arc's ends.
    char* mnetgen_arc(std::size_t i, std::size_t arc, char* out) const {
        const std::size_t K = lines_.commodities;
        const std::int64_t capacity0 = lines_.capacities.at(arc, 0);
        const std::int64_t cost0 = lines_.costs.at(arc, 0);
        bool shared = true;
        bool any_open = false;
        for (std::size_t k = 0; k < K; ++k) {
            const std::int64_t capacity = lines_.capacities.at(arc, k);
            any_open = any_open || capacity > 0;
            shared = shared && capacity > 0 && capacity == capacity0 && lines_.costs.at(arc, k) == cost0;
        }
        char ends[3 * kMaxDecimalText + kTextSlack];
        char* e = format_decimal(ends, static_cast<std::uint64_t>(i) + 1);
        const auto name_size = static_cast<std::size_t>(e - ends);
        *e++ = ' ';
        e = format_decimal(e, one_based(lines_.tail.at(arc, 0)));
        *e++ = ' ';
        e = format_decimal(e, one_based(lines_.head.at(arc, 0)));
        *e++ = ' ';
        const std::string_view start(ends, static_cast<std::size_t>(e - ends));
        const std::string_view name(ends, name_size);
        const auto line = [&](char* o, std::int64_t commodity, std::int64_t cost, std::int64_t capacity) {
            o = put_literal(o, start);
            o = format_decimal(o, commodity);
            *o++ = ' ';
            o = format_decimal(o, cost);
            *o++ = ' ';
            o = format_decimal(o, capacity);
            *o++ = ' ';
            o = put_literal(o, name);
            *o++ = '\n';
            return o;
        };
        if (shared) return line(out, -1, cost0, capacity0);
        if (!any_open) return line(out, 1, cost0, capacity0);
        for (std::size_t k = 0; k < K; ++k) {
            const std::int64_t capacity = lines_.capacities.at(arc, k);
            if (capacity > 0)
                out = line(out, static_cast<std::int64_t>(k) + 1, lines_.costs.at(arc, k), capacity);
        }
        return out;
    }

    char* mnetgen_supply(std::size_t node, std::string_view node_text, char* out) const {
        for (std::size_t k = 0; k < lines_.commodities; ++k) {
            const std::int64_t value = lines_.capacities.at(node, k);
            if (value == 0) continue;
            out = put_literal(out, node_text);
            *out++ = ' ';
            out = put_commodity_number(out, k);
            *out++ = ' ';
            out = format_decimal(out, value);
            *out++ = '\n';
        }
        return out;
    }

    // A row over the arc's columns; without terms it is left out when zero
    // flow meets it, and says " 0 zero" when it does not.
    char* lp_arc_row(std::size_t arc, std::string_view arc_text, char* out) {
        char* const row = out;
        *out++ = ' ';
        *out++ = lines_.row_letter;
        out = put_literal(out, arc_text);
        out = put_literal(out, ":\n");
        char* const terms_at = out;
        for (std::size_t k = 0; k < lines_.commodities; ++k) {
            if (lines_.capacities.at(arc, k) <= 0) continue;
            out = put_literal(out, " + ");
            out = put_column(out, arc_text, k);
            *out++ = '\n';
        }
        const std::int64_t rhs = lines_.rhs.at(arc, 0);
        if (out == terms_at) {
            const bool kept = lines_.empty_row_kept == EmptyRowKept::when_negative ? rhs < 0 : rhs > 0;
            if (!kept) return row;
            out = put_literal(terms_at - 1, " 0 zero\n");
            zero_column_.store(true, std::memory_order_relaxed);
        }
        out = put_literal(out, lines_.relation);
        out = format_decimal(out, rhs);
        *out++ = '\n';
        return out;
    }

    const ArcLines& lines_;
    char k_text_[kShortCommodities][kMaxDecimalText + kTextSlack] = {};
    unsigned char k_size_[kShortCommodities] = {};
    std::atomic<bool> zero_column_{false};
};

}  // namespace

ArcLinesResult write_arc_lines(int fd, const ArcLines& lines, const WritePlan& plan,
                               const CancelCheck& cancel) {
    ArcLineWriter writer(lines);
    const std::size_t per_chunk = writer.arcs_per_chunk();
    const std::size_t chunks = lines.arcs / per_chunk + (lines.arcs % per_chunk != 0 ? 1 : 0);
    // The bound decides only whether threads are worth it: of the text's size, not its room.
    const std::size_t bound = lines.arcs * std::max<std::size_t>(1, lines.commodities) * 32;
    ArcLinesResult result;
    result.write = write_chunks(fd, chunks, bound, plan, cancel, [&](Chunk& chunk, std::size_t k) {
        const std::size_t begin = k * per_chunk;
        writer.render(chunk, begin, std::min(lines.arcs, begin + per_chunk));
    });
    result.zero_column = writer.zero_column();
    return result;
}

}  // namespace quendix::companion
