// Lines of text made of literal pieces and columns of 64-bit integers: the
// export writers of quendix_tools build their files from these. The format
// modules say what the parts of a line are; this only formats them, in
// chunks on every core, and writes the chunks in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/cancel.h"

namespace quendix::companion {

enum class PartKind : unsigned char {
    literal,    // `literal` on every line
    decimal,    // the value plus `add` (wrapping as int64 sums do) in decimal, "-" first when negative
    magnitude,  // the value's magnitude in decimal
    sign,       // "-" for a negative value, "+" otherwise
    choice,     // `literal` where the value is 0, `otherwise` where it is not
};

// One piece of every line. A column's values lie `stride` bytes apart
// (numpy strides, possibly 0 or negative).
struct TextPart {
    PartKind kind = PartKind::literal;
    std::string_view literal;
    std::string_view otherwise;
    const char* first = nullptr;
    std::ptrdiff_t stride = 0;
    std::int64_t add = 0;
};

// Room the formatting may scribble on past the end of its text.
inline constexpr std::size_t kTextSlack = 16;

// The most bytes one line of `parts` can take (every value 20 bytes).
std::size_t line_bound(std::span<const TextPart> parts);

// The longest text lines [0, rows) of `parts` can take, or 0 when that size
// (with kTextSlack more) does not fit in a size_t.
std::size_t longest_text(std::span<const TextPart> parts, std::size_t rows);

// Writes lines [begin, end) of `parts` to `out` (room for line_bound bytes
// per line and kTextSlack more) and returns the end of the text. A column must hold at least
// `end` values.
char* render_rows(std::span<const TextPart> parts, std::size_t begin, std::size_t end, char* out);

// Lines in groups: for group g, one line of `head` (row g), then counts[g]
// lines of `term` (taken in order across the groups), then one line of
// `tail` (row g). An empty `head` or `tail` writes no line.
struct TextGroups {
    std::span<const TextPart> head;
    std::span<const TextPart> term;
    std::span<const TextPart> tail;
    // first_term[g] is the first term row of group g; groups + 1 entries.
    std::span<const std::uint64_t> first_term;
};

// Positions [0, keys.size()) ordered by key, equal keys in position order
// (a counting sort), into `order` (as long as `keys`): how the terms of
// grouped lines are gathered by their group. False, with `order` unfinished,
// when a key lies outside [0, bins).
bool order_by_key(std::span<const std::int64_t> keys, std::size_t bins, std::span<std::int64_t> order);

// How the lines are cut into chunks and how many threads format them.
struct WritePlan {
    unsigned threads = 0;                            // 0: every core the process may use
    std::size_t chunk_bound = std::size_t{4} << 20;  // most bytes a chunk's lines can take
    // Less text than this (by its bound) is formatted on the calling thread alone: handing
    // chunks between threads costs more than it saves there, most of all on a busy machine.
    std::size_t parallel_from_bound = std::size_t{16} << 20;
};

// What a write did: the bytes written, and the errno of a failed write (0: none).
struct WriteResult {
    std::size_t written = 0;
    int os_error = 0;
};

// Formats lines [0, rows) of `parts` in chunks, on several threads, and
// writes the chunks to `fd` in order. Stops at the first failed write.
// Throws Cancelled when `cancel` says so, std::bad_alloc without memory.
WriteResult write_rows(int fd, std::span<const TextPart> parts, std::size_t rows, const WritePlan& plan,
                       const CancelCheck& cancel);

// The same for groups of lines.
WriteResult write_groups(int fd, const TextGroups& groups, const WritePlan& plan, const CancelCheck& cancel);

// A table of 64-bit integers, `rows` x `columns`, row r's value in column c at
// first + r * row_stride + c * column_stride; `negate`: each value's
// negation (wrapping as int64 negation does) is written instead.
struct IntegerTable {
    const char* first = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
    bool negate = false;
};

// Writes one line per column of `table` at `fd`'s position: the column's
// values in row order, a space between two, a newline at the end (an empty
// column: the newline alone), and leaves the position after the last line.
// The table is read row by row, in blocks of rows, on several threads, and
// each block's piece of every line is written at its place in the file
// (computed from the text's lengths, counted in a first pass): no column is
// walked down the whole table, and no line is held whole. `fd` must be a
// regular file open for writing (a position to seek; ESPIPE otherwise), not
// for appending (EINVAL).
// Throws Cancelled when `cancel` says so, std::bad_alloc without memory.
WriteResult write_columns(int fd, const IntegerTable& table, const WritePlan& plan,
                          const CancelCheck& cancel);

// The node rows of one commodity k of the LP file of a multi-commodity
// flow: for each node i, the row " n<i+1>_<k+1>:", a line per arc leaving i
// that k may use (" + x<arc+1>_<k+1>") and per arc entering it
// (" - x..."), then " = <supply>"; a row without terms is left out when its
// supply is 0, and otherwise says " 0 zero". The arc lists hold each node's
// arcs (self-loops left out) in arc order: node i's leaving arcs are
// out_arcs[out_start[i] .. out_start[i + 1]).
struct NodeRows {
    std::span<const std::int32_t> out_arcs;
    std::span<const std::int32_t> out_start;  // nodes + 1 entries
    std::span<const std::int32_t> in_arcs;
    std::span<const std::int32_t> in_start;
    // Per arc, whether k may use it: one byte each, read at random, so the
    // caller gives a contiguous column rather than the (M, K) table.
    std::span<const std::uint8_t> usable;
    const char* supply_first = nullptr;  // node i's supply at supply_first + i * supply_stride
    std::ptrdiff_t supply_stride = 0;
    std::size_t commodity = 0;
};

// What write_node_rows did, and whether a row said " 0 zero" (the file then
// needs that column).
struct NodeRowsResult {
    WriteResult write;
    bool zero_column = false;
};

// Formats the node rows in chunks of nodes, on several threads, and writes
// them to `fd` in order. The lists must be consistent (starts ascending
// within the lists, arcs and nodes within the tables); the binding checks.
// Throws Cancelled when `cancel` says so, std::bad_alloc without memory.
NodeRowsResult write_node_rows(int fd, const NodeRows& rows, const WritePlan& plan,
                               const CancelCheck& cancel);

// The lines of a multi-commodity flow's arcs in the export formats, each arc
// giving a line (or a row) per commodity that may use it: the Python side
// would make a dozen arrays per block of arcs for these, and they are most
// of every file's text. Arc and commodity numbers are written from 1.
enum class ArcLayout : unsigned char {
    mnetgen_arc,      // "name tail head k cost cap name" per usable commodity, or one line for all
    mps_column,       // the column's cost and node-row entries, then its other node-row and bundle entries
    mps_loop_column,  // a self-loop's column: its cost and its bundle entry
    mps_bound,        // " UP bnd x<arc>_<k> <capacity>"
    lp_objective,     // " + <cost> x<arc>_<k>", the sign apart from the magnitude
    lp_bound,         // " x<arc>_<k> <= <capacity>"
    lp_arc_row,       // " <letter><arc>:", a line " + x<arc>_<k>" per column, " <relation> <rhs>"
    // "node k value" per non-zero value of the (N, K) supplies, given as the capacities (a
    // node is an "arc" here)
    mnetgen_supply,
};

// A table of 64-bit integers with one row per arc: row a's value in column k
// at first + a * row_stride + k * column_stride.
struct ArcTable {
    const char* first = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;

    std::int64_t at(std::size_t row, std::size_t column) const;
};

// When an lp_arc_row without terms is still written (with the term " 0 zero"):
// when its right-hand side is not met by zero flow.
enum class EmptyRowKept : unsigned char { when_negative, when_positive };

struct ArcLines {
    ArcLayout layout = ArcLayout::mps_column;
    // The arcs written, in order: list[0 .. arcs) when the list is not empty
    // (mnetgen names each by its place in the list), arcs 0 .. arcs otherwise.
    std::size_t arcs = 0;
    std::span<const std::int64_t> list;
    std::size_t commodities = 0;
    // A commodity may use an arc where its capacity is positive.
    ArcTable capacities;
    ArcTable costs;
    ArcTable tail;  // column 0 only: the arcs' end nodes (0-based), for mnetgen and mps
    ArcTable head;
    ArcTable rhs;  // column 0 only: lp_arc_row's right-hand side per arc
    char row_letter = 'b';
    std::string_view relation;  // lp_arc_row's " <= " or " >= "
    EmptyRowKept empty_row_kept = EmptyRowKept::when_negative;
};

// What write_arc_lines did, and whether an lp_arc_row said " 0 zero".
struct ArcLinesResult {
    WriteResult write;
    bool zero_column = false;
};

// Formats the lines of `lines` in chunks of arcs, on several threads, and
// writes them to `fd` in order. Arcs in the list must lie within the tables
// (the binding checks).
// Throws Cancelled when `cancel` says so, std::bad_alloc without memory.
ArcLinesResult write_arc_lines(int fd, const ArcLines& lines, const WritePlan& plan,
                               const CancelCheck& cancel);

}  // namespace quendix::companion
