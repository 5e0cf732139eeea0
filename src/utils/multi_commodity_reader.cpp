#include "utils/multi_commodity_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "utils/arc_grouping.h"
#include "utils/chunked_read.h"
#include "utils/field_parsers.h"
#include "utils/internal_error.h"
#include "utils/memory_budget.h"
#include "utils/node_order.h"

namespace quendix {

namespace {

using Fields = std::span<const std::string_view>;

// The shortest arc line, "a 1 2 0 0 0" and its line feed, bounds how many
// arcs a file of a given size can hold, whatever its header claims.
constexpr std::uint64_t kMinArcLineBytes = 12;
// Fields 0 to 10 of a problem line.
constexpr std::size_t kProblemFields = 11;

u64 saturating_add(u64 a, u64 b) {
    const u64 sum = a + b;
    return sum < a ? std::numeric_limits<u64>::max() : sum;
}

u64 saturating_multiply(u64 a, u64 b) {
    return (b != 0 && a > std::numeric_limits<u64>::max() / b) ? std::numeric_limits<u64>::max() : a * b;
}

class MultiCommodityBuilder {
public:
    // Reservations follow the header only as far as the file could back it,
    // and stay within the machine's memory, so a false claim never fails
    // the read by itself.
    explicit MultiCommodityBuilder(std::uint64_t file_size)
        : max_arcs_(std::min(file_size / kMinArcLineBytes, memory_budget_bytes() / 2 / sizeof(Triple))),
          max_list_values_(std::min(file_size / 2, memory_budget_bytes() / 4 / sizeof(i64))) {}

    ParsedInstanceRecord finish() {
        check_lists_cover_commodities();
        ParsedInstanceRecord record;
        record.header = header_;
        record.nodes = nodes_.take();
        for (std::size_t i : latest_per_id(node_ids_)) {
            record.supplies.emplace_back(node_ids_[i], node_totals_[i]);
            record.commodity_supply_demand_data.append(node_ids_[i], node_values_.begin() + node_offsets_[i],
                                                       node_values_.begin() + node_offsets_[i + 1]);
        }
        const u64 parallel_pairs = number_parallel_arcs(std::span<Triple>(edges_), spread_);
        record.edges = std::move(edges_);
        record.capacities = std::move(capacities_);
        record.runs = std::move(runs_);
        record.capacity_values = std::move(capacity_values_);
        record.cost_values = std::move(cost_values_);
        record.parallel = parallel_pairs != 0;
        unify_group_layouts(record);
        return record;
    }

    // The field whose error a line last returned.
    std::size_t failed_field() const { return failed_field_; }

    // The problem, node and arc lines, in file order.
    FieldError add_problem(Fields fields) {
        MultiCommodityHeader h;
        if (FieldError e = at<parse_i64_at>(fields, 2, h.num_nodes); e != FieldError::none) return e;
        if (FieldError e = at<parse_i64_at>(fields, 3, h.num_arcs); e != FieldError::none) return e;
        if (FieldError e = at<parse_u64_at>(fields, 4, h.num_commodities); e != FieldError::none) return e;
        if (fields.size() < kProblemFields) throw_index_out_of_bounds(fields.size(), kProblemFields - 1);
        if (FieldError e = at<parse_u64_at>(fields, 10, h.seed); e != FieldError::none) return e;
        if (FieldError e = at<parse_flag_at>(fields, 5, h.randomized_capacities); e != FieldError::none)
            return e;
        if (FieldError e = at<parse_flag_at>(fields, 6, h.randomized_weights); e != FieldError::none)
            return e;
        if (FieldError e = at<parse_i64_at>(fields, 7, h.method); e != FieldError::none) return e;
        if (FieldError e = at<parse_flag_at>(fields, 8, h.cap_zero); e != FieldError::none) return e;
        if (FieldError e = at<parse_f64_at>(fields, 9, h.cap_zero_param); e != FieldError::none) return e;
        header_ = h;
        capacities_expanded_ = h.randomized_capacities || h.cap_zero;
        costs_expanded_ = h.randomized_weights;
        // The arc count only sizes the per-arc lists, and never beyond what
        // the file could hold.
        if (h.num_arcs > 0) {
            const std::size_t extra =
                static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(h.num_arcs), max_arcs_));
            edges_.reserve(edges_.size() + extra);
            capacities_.reserve(capacities_.size() + extra);
            // K values per arc in an expanded group, one in a compressed
            // one. Written values take at least two bytes each, which
            // bounds the values by the file.
            reserve_values(capacity_values_, extra, capacities_expanded_);
            reserve_values(cost_values_, extra, costs_expanded_);
        }
        return FieldError::none;
    }

    FieldError add_node(Fields fields) {
        i64 id = 0;
        i64 total = 0;
        if (FieldError e = at<parse_i64_at>(fields, 1, id); e != FieldError::none) return e;
        if (FieldError e = at<parse_i64_at>(fields, 2, total); e != FieldError::none) return e;
        for (std::size_t i = 3; i < fields.size(); ++i) {
            i64 value = 0;
            if (FieldError e = at<parse_i64_at>(fields, i, value); e != FieldError::none) return e;
            node_values_.push_back(value);
        }
        node_ids_.push_back(id);
        node_totals_.push_back(total);
        node_offsets_.push_back(node_values_.size());
        nodes_.add(id);
        return FieldError::none;
    }

    FieldError add_arc(Fields fields) {
        i64 tail = 0;
        i64 head = 0;
        i64 capacity = 0;
        if (FieldError e = at<parse_i64_at>(fields, 1, tail); e != FieldError::none) return e;
        if (FieldError e = at<parse_i64_at>(fields, 2, head); e != FieldError::none) return e;
        // Field 3, the lower bound, is not kept; its presence follows from
        // field 4's.
        if (FieldError e = at<parse_i64_at>(fields, 4, capacity); e != FieldError::none) return e;

        // A line that fails leaves its values behind, but also ends the read.
        std::size_t cost_first = 6;
        if (capacities_expanded_) {
            if (FieldError e = parse_expanded(fields, 5, capacity_values_, cost_first);
                e != FieldError::none) {
                return e;
            }
        } else if (FieldError e = parse_single(fields, 5, capacity_values_); e != FieldError::none) {
            return e;
        }
        std::size_t after_costs = 0;
        if (costs_expanded_) {
            if (FieldError e = parse_expanded(fields, cost_first, cost_values_, after_costs);
                e != FieldError::none) {
                return e;
            }
        } else if (FieldError e = parse_single(fields, cost_first, cost_values_); e != FieldError::none) {
            return e;
        }

        // A compressed group is kept as one value but stands for K: a
        // record whose K x arcs lists could never be listed is refused
        // here with bad_alloc, as if they were stored.
        const u64 k = header_.num_commodities;
        if (!capacities_expanded_ || !costs_expanded_) {
            ensure_allocatable(saturating_add(listed_values_, k), 2 * sizeof(i64));
        }
        listed_values_ = saturating_add(listed_values_, k);
        if (runs_.empty() || !continues_run(runs_.back())) start_run();

        edges_.push_back(Triple{tail, head, 0});
        spread_.add(tail, head);
        capacities_.push_back(capacity);
        nodes_.add(tail);
        nodes_.add(head);
        return FieldError::none;
    }

private:
    // Field i of a line by `parse`; remembers which field failed.
    template <auto parse, class T>
    FieldError at(Fields fields, std::size_t i, T& out) {
        const FieldError error = parse(fields, i, out);
        if (error != FieldError::none) failed_field_ = i;
        return error;
    }

    // Whether an arc read now belongs to `run`: same K and modes.
    bool continues_run(const ArcListRun& run) const {
        return run.width == header_.num_commodities && run.capacities_expanded == capacities_expanded_ &&
               run.costs_expanded == costs_expanded_;
    }

    // Opens a run at the arc about to be added, whose values are already
    // parsed onto the lists.
    void start_run() {
        const u64 k = header_.num_commodities;
        ArcListRun run;
        run.first_arc = edges_.size();
        run.width = k;
        run.capacities_expanded = capacities_expanded_;
        run.costs_expanded = costs_expanded_;
        run.first_capacity = capacity_values_.size() - static_cast<std::size_t>(capacities_expanded_ ? k : 1);
        run.first_cost = cost_values_.size() - static_cast<std::size_t>(costs_expanded_ ? k : 1);
        runs_.push_back(run);
    }

    void reserve_values(std::vector<i64>& values, std::size_t arcs, bool expanded) {
        const u64 count =
            std::min(saturating_multiply(arcs, expanded ? header_.num_commodities : 1), max_list_values_);
        values.reserve(values.size() + static_cast<std::size_t>(count));
    }

    FieldError parse_single(Fields fields, std::size_t at, std::vector<i64>& list) {
        i64 value = 0;
        if (FieldError e = parse_i64_at(fields, at, value); e != FieldError::none) return e;
        list.push_back(value);
        return FieldError::none;
    }

    // Parses an expanded group of K fields starting at `first` onto `list`;
    // the field number after the group goes to `next`.
    FieldError parse_expanded(Fields fields, std::size_t first, std::vector<i64>& list, std::size_t& next) {
        const u64 end = saturating_add(first, header_.num_commodities);
        if (end > fields.size()) throw_range_end_out_of_range(static_cast<std::size_t>(end), fields.size());
        for (std::size_t i = first; i < end; ++i) {
            i64 value = 0;
            if (FieldError e = at<parse_i64_at>(fields, i, value); e != FieldError::none) return e;
            list.push_back(value);
        }
        next = static_cast<std::size_t>(end);
        return FieldError::none;
    }

    // Every arc's capacity list must reach commodity K - 1 of the last
    // header for the commodity-major flattening to exist. Commodities are
    // checked in ascending order, arcs in file order within each, so the
    // first gap is at the shortest list: found in one pass over the runs,
    // whatever K is.
    void check_lists_cover_commodities() const {
        const u64 k = header_.num_commodities;
        if (k == 0 || runs_.empty()) return;
        u64 shortest = runs_.front().width;
        for (const ArcListRun& run : runs_) shortest = std::min(shortest, run.width);
        if (shortest < k) {
            const auto length = static_cast<std::size_t>(shortest);
            throw_index_out_of_bounds(length, length);
        }
    }

    std::uint64_t max_arcs_;
    std::uint64_t max_list_values_;
    MultiCommodityHeader header_;
    bool capacities_expanded_ = false;
    bool costs_expanded_ = false;
    NodeOrder nodes_;
    // Node lines in file order; the last line of a node wins.
    std::vector<i64> node_ids_;
    std::vector<i64> node_totals_;
    std::vector<std::size_t> node_offsets_{0};
    std::vector<i64> node_values_;
    // Arcs in file order; parallel indices are filled in after the last line.
    std::vector<Triple> edges_;
    ArcSpread spread_;
    std::vector<i64> capacities_;
    std::vector<ArcListRun> runs_;
    std::vector<i64> capacity_values_;
    std::vector<i64> cost_values_;
    u64 listed_values_ = 0;  // the lists' lengths summed over the arcs
    std::size_t failed_field_ = 0;
};

// Each line of a multi-commodity file is read under the header before it,
// so the file is read by one thread, straight into the builder.
class MultiCommodityAssembler {
public:
    MultiCommodityAssembler(std::uint64_t file_size, unsigned) : builder_(file_size) {}

    class Chunk {
    public:
        explicit Chunk(MultiCommodityAssembler& assembler) : builder_(assembler.builder_) {}
        void reset() {}
        FieldError add_problem(Fields fields) { return builder_.add_problem(fields); }
        FieldError add_node(Fields fields) { return builder_.add_node(fields); }
        FieldError add_arc(Fields fields) { return builder_.add_arc(fields); }
        std::size_t failed_field() const { return builder_.failed_field(); }

    private:
        MultiCommodityBuilder& builder_;
    };

    void commit(Chunk&) {}
    void copy(Chunk&) {}
    ParsedInstanceRecord finish(unsigned) { return builder_.finish(); }

private:
    MultiCommodityBuilder builder_;
};

}  // namespace

Outcome<ParsedInstanceRecord> read_multi_commodity_file(const std::string& path, const CancelCheck& cancel,
                                                        const ChunkPlan& plan) {
    ChunkPlan one_thread = plan;
    one_thread.threads = 1;
    return read_in_chunks<MultiCommodityAssembler>(path, cancel, one_thread);
}

}  // namespace quendix
