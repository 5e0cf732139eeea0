#include "utils/min_reader.h"

#include <algorithm>
#include <cstdint>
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
        if (FieldError e = parse_i64_at(fields, 1, arc.tail); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 2, arc.head); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 3, arc.low); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 4, arc.up); e != FieldError::none) return e;
        if (FieldError e = parse_i64_at(fields, 5, arc.cost); e != FieldError::none) return e;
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
