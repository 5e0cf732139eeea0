#include "utils/min_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "utils/arc_grouping.h"
#include "utils/field_parsers.h"
#include "utils/internal_error.h"
#include "utils/line_reader.h"
#include "utils/memory_budget.h"
#include "utils/node_order.h"

namespace quendix {

namespace {

using Fields = std::span<const std::string_view>;

// The shortest arc line, "a 1 2 0 0 0" and its line feed, bounds how many
// arcs a file of a given size can hold, whatever its problem line claims.
constexpr std::uint64_t kMinArcLineBytes = 12;

// A field of an optional '-' and one to eight digits, the shape of nearly
// every field of a .min file, parsed as one word (the line reader leaves
// readable bytes after every field); false for any other field, which
// parse_i64_at then reads by the full rules, and reports.
bool parse_short_i64(std::string_view field, i64& out) {
    static_assert(LineReader::kLinePadding >= 8);
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr u64 kZeros = 0x3030303030303030;
    constexpr u64 kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    // Fields are never empty.
    const bool negative = field[0] == '-';
    const std::size_t length = field.size() - negative;
    if (length - 1 >= 8) return false;
    u64 word;
    std::memcpy(&word, field.data() + negative, 8);
    // The bytes past the field are shifted out; the freed low bytes, the
    // most significant places, become '0'.
    const unsigned unused_bits = 64 - 8 * static_cast<unsigned>(length);
    word = (word << unused_bits) | (kZeros & ~(~u64{0} << unused_bits));
    // Every byte a digit: high nibble 3, and still 3 after adding 6. Lines
    // are valid UTF-8, so no byte is above 0xF4 and adding 6 carries into
    // no neighbour.
    if (((word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4)) != 0x3333333333333333)
        return false;
    // Pairs, then quadruples, then all eight: each step multiplies the more
    // significant half by its place and adds the other.
    word = ((word & 0x0F0F0F0F0F0F0F0F) * ((u64{10} << 8) + 1)) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * ((u64{100} << 16) + 1)) >> 16;
    const u64 value = ((word & 0x0000FFFF0000FFFF) * ((u64{10000} << 32) + 1)) >> 32;
    out = negative ? -static_cast<i64>(value) : static_cast<i64>(value);
    return true;
}

class MinFileBuilder {
public:
    // A reservation is also kept within half the machine's memory, so that
    // a claim the file cannot back never fails the read by itself.
    explicit MinFileBuilder(std::uint64_t file_size)
        : max_arcs_(std::min(file_size / kMinArcLineBytes, memory_budget_bytes() / 2 / sizeof(Arc))) {}

    NetworkRecord finish() {
        NetworkRecord record;
        record.num_nodes = num_nodes_;
        record.num_arcs = num_arcs_;
        record.nodes = nodes_.take();
        for (std::size_t i : latest_per_id(supply_nodes_)) {
            record.supplies.emplace_back(supply_nodes_[i], supply_values_[i]);
        }
        record.num_parallel_arc_pairs = number_parallel_arcs(std::span<Arc>(edges_), spread_);
        record.parallel = record.num_parallel_arc_pairs != 0;
        record.edges = std::move(edges_);
        return record;
    }

    // The problem, node and arc lines, as read_lines dispatches them.
    FieldError add_problem(Fields fields) {
        i64 node_count = 0;
        i64 arc_count = 0;
        if (FieldError e = parse_i64_at(fields, 2, node_count); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 3, arc_count); e != FieldError::none) return e;
        num_nodes_ = node_count;
        num_arcs_ = arc_count;
        if (arc_count < 0) throw InternalError("capacity overflow");
        // The count is a hint: a file cannot hold more arc lines than its
        // size allows, so a larger claim is not worth reserving for.
        const std::uint64_t extra = std::min(static_cast<std::uint64_t>(arc_count), max_arcs_);
        edges_.reserve(edges_.size() + static_cast<std::size_t>(extra));
        return FieldError::none;
    }

    FieldError add_node(Fields fields) {
        i64 id = 0;
        i64 supply = 0;
        if (FieldError e = parse_i64_at(fields, 1, id); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 2, supply); e != FieldError::none) return e;
        supply_nodes_.push_back(id);
        supply_values_.push_back(supply);
        nodes_.add(id);
        return FieldError::none;
    }

    FieldError add_arc(Fields fields) {
        Arc arc{};
        const bool short_fields = fields.size() >= 6 && parse_short_i64(fields[1], arc.tail) &&
                                  parse_short_i64(fields[2], arc.head) &&
                                  parse_short_i64(fields[3], arc.low) && parse_short_i64(fields[4], arc.up) &&
                                  parse_short_i64(fields[5], arc.cost);
        if (!short_fields) {
            if (FieldError e = parse_i64_at(fields, 1, arc.tail); e != FieldError::none) return e;
            if (FieldError e = parse_i64_at(fields, 2, arc.head); e != FieldError::none) return e;
            if (FieldError e = parse_i64_at(fields, 3, arc.low); e != FieldError::none) return e;
            if (FieldError e = parse_i64_at(fields, 4, arc.up); e != FieldError::none) return e;
            if (FieldError e = parse_i64_at(fields, 5, arc.cost); e != FieldError::none) return e;
        }
        edges_.push_back(arc);
        spread_.add(arc.tail, arc.head);
        nodes_.add(arc.tail);
        nodes_.add(arc.head);
        return FieldError::none;
    }

private:
    std::uint64_t max_arcs_;
    i64 num_nodes_ = 0;
    i64 num_arcs_ = 0;
    NodeOrder nodes_;
    // Node lines in file order; the last line of a node wins.
    std::vector<i64> supply_nodes_;
    std::vector<i64> supply_values_;
    // Arc indices are filled in after the last line.
    std::vector<Arc> edges_;
    ArcSpread spread_;
};

}  // namespace

Outcome<NetworkRecord> read_min_file(const std::string& path, const CancelCheck& cancel) {
    return read_lines<MinFileBuilder>(path, cancel);
}

}  // namespace quendix
