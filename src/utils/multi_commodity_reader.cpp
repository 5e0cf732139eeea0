#include "utils/multi_commodity_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/int_arith.h"
#include "base/internal_error.h"
#include "base/memory_budget.h"
#include "base/populate_pages.h"
#include "utils/arc_grouping.h"
#include "utils/chunked_pair_keys.h"
#include "utils/chunked_read.h"
#include "utils/field_parsers.h"
#include "utils/line_fields.h"
#include "utils/node_order.h"

namespace quendix {

namespace {

using Fields = std::span<const std::string_view>;

// The shortest arc line, "a 1 2 0 0 0" and its line feed, bounds how many
// arcs a file of a given size can hold, whatever its header claims.
constexpr std::uint64_t kMinArcLineBytes = 12;
// Fields 0 to 10 of a problem line.
constexpr std::size_t kProblemFields = 11;

// What the arc lines of a chunk are read under: the K and the group modes
// of the last problem line before them.
struct ArcLineModes {
    u64 k = 0;
    bool capacities_expanded = false;
    bool costs_expanded = false;

    bool operator==(const ArcLineModes&) const = default;

    explicit ArcLineModes() = default;
    explicit ArcLineModes(const MultiCommodityHeader& h)
        : k(h.num_commodities),
          capacities_expanded(h.randomized_capacities || h.cap_zero),
          costs_expanded(h.randomized_weights) {}
    explicit ArcLineModes(const ArcListRun& run)
        : k(run.width), capacities_expanded(run.capacities_expanded), costs_expanded(run.costs_expanded) {}

    // Whether an arc read under these modes belongs to `run`.
    bool continue_run(const ArcListRun& run) const {
        return run.width == k && run.capacities_expanded == capacities_expanded &&
               run.costs_expanded == costs_expanded;
    }
};

// Joins the chunks of a multi-commodity file into a record
// (chunked_read.h). Each arc line is read under the problem line before
// it, which may lie in an earlier chunk: a chunk parsed in parallel starts
// from the modes the chunks committed so far have set, and is parsed again
// at its commit when an earlier chunk changed them. In a usual file only
// the few chunks whose parsing began before the first chunk, which holds
// the problem line, was committed are parsed twice.
class MultiCommodityAssembler {
public:
    // Reservations follow the header only as far as the file could back it,
    // and stay within the machine's memory, so a false claim never fails
    // the read by itself.
    MultiCommodityAssembler(std::uint64_t file_size, unsigned threads)
        : max_arcs_(std::min(file_size / kMinArcLineBytes, memory_budget_bytes() / 2 / sizeof(Triple))),
          max_list_values_(std::min(file_size / 2, memory_budget_bytes() / 4 / sizeof(i64))) {
        // Node ids are seldom larger than the file's size in bytes.
        if (threads > 1) nodes_.share(file_size);
    }

    // What the lines of one chunk say, in file order.
    class Chunk {
    public:
        explicit Chunk(MultiCommodityAssembler& assembler) : assembler_(assembler) {}

        void reset() {
            std::tie(entry_modes_, entry_listed_) = assembler_.settled_modes();
            modes_ = entry_modes_;
            failed_field_ = 0;
            problems_.clear();
            node_ids_.clear();
            node_totals_.clear();
            node_offsets_.assign(1, 0);
            node_values_.clear();
            new_ids_.clear();
            edges_.clear();
            pairs_.clear();
            spread_ = ArcSpread{};
            capacities_.clear();
            runs_.clear();
            capacity_values_.clear();
            cost_values_.clear();
            listed_ = 0;
            checked_ = 0;
        }

        // The field whose error a line last returned.
        std::size_t failed_field() const { return failed_field_; }

        FieldError add_problem(Fields fields) {
            MultiCommodityHeader h;
            if (FieldError e = at<parse_line_i64>(fields, 2, h.num_nodes); e != FieldError::none) return e;
            if (FieldError e = at<parse_line_i64>(fields, 3, h.num_arcs); e != FieldError::none) return e;
            if (FieldError e = at<parse_u64_at>(fields, 4, h.num_commodities); e != FieldError::none)
                return e;
            if (fields.size() < kProblemFields) throw_index_out_of_bounds(fields.size(), kProblemFields - 1);
            if (FieldError e = at<parse_u64_at>(fields, 10, h.seed); e != FieldError::none) return e;
            if (FieldError e = at<parse_flag_at>(fields, 5, h.randomized_capacities); e != FieldError::none)
                return e;
            if (FieldError e = at<parse_flag_at>(fields, 6, h.randomized_weights); e != FieldError::none)
                return e;
            if (FieldError e = at<parse_line_i64>(fields, 7, h.method); e != FieldError::none) return e;
            if (FieldError e = at<parse_flag_at>(fields, 8, h.cap_zero); e != FieldError::none) return e;
            if (FieldError e = at<parse_f64_at>(fields, 9, h.cap_zero_param); e != FieldError::none) return e;
            modes_ = ArcLineModes(h);
            problems_.push_back({h, edges_.size()});
            return FieldError::none;
        }

        FieldError add_node(Fields fields) {
            i64 id = 0;
            i64 total = 0;
            if (FieldError e = at<parse_line_i64>(fields, 1, id); e != FieldError::none) return e;
            if (FieldError e = at<parse_line_i64>(fields, 2, total); e != FieldError::none) return e;
            for (std::size_t i = 3; i < fields.size(); ++i) {
                i64 value = 0;
                if (FieldError e = at<parse_line_i64>(fields, i, value); e != FieldError::none) return e;
                node_values_.push_back(value);
            }
            node_ids_.push_back(id);
            node_totals_.push_back(total);
            node_offsets_.push_back(node_values_.size());
            add_id(id);
            return FieldError::none;
        }

        FieldError add_arc(Fields fields) {
            i64 tail = 0;
            i64 head = 0;
            i64 capacity = 0;
            if (FieldError e = at<parse_line_i64>(fields, 1, tail); e != FieldError::none) return e;
            if (FieldError e = at<parse_line_i64>(fields, 2, head); e != FieldError::none) return e;
            // Field 3, the lower bound, is not kept; its presence follows
            // from field 4's.
            if (FieldError e = at<parse_line_i64>(fields, 4, capacity); e != FieldError::none) return e;

            // A line that fails leaves its values behind, but also ends the
            // read.
            std::size_t cost_first = 0;
            if (FieldError e =
                    parse_group(fields, 5, modes_.capacities_expanded, capacity_values_, cost_first);
                e != FieldError::none) {
                return e;
            }
            std::size_t after_costs = 0;
            if (FieldError e =
                    parse_group(fields, cost_first, modes_.costs_expanded, cost_values_, after_costs);
                e != FieldError::none) {
                return e;
            }

            // A compressed group is kept as one value but stands for K: a
            // record whose K x arcs lists could never be listed is refused
            // here with bad_alloc, as if they were stored.
            const u64 k = modes_.k;
            const u64 listed = saturating_add(listed_, k);
            if (!modes_.capacities_expanded || !modes_.costs_expanded) {
                checked_ = listed;
                ensure_allocatable(saturating_add(entry_listed_, listed), 2 * sizeof(i64));
            }
            listed_ = listed;
            if (runs_.empty() || !modes_.continue_run(runs_.back())) start_run();

            edges_.push_back(Triple{tail, head, 0});
            pairs_.push_back(ChunkedPairKeys::pack(tail, head));
            spread_.add(tail, head);
            capacities_.push_back(capacity);
            add_id(tail);
            add_id(head);
            return FieldError::none;
        }

    private:
        friend class MultiCommodityAssembler;

        struct Problem {
            MultiCommodityHeader header;
            std::size_t arcs_before;  // arcs of this chunk above the line
        };

        // Field i of a line by `parse`; remembers which field failed.
        template <auto parse, class T>
        FieldError at(Fields fields, std::size_t i, T& out) {
            const FieldError error = parse(fields, i, out);
            if (error != FieldError::none) failed_field_ = i;
            return error;
        }

        // Parses a group starting at field `first` onto `list`: K fields
        // when expanded, else one; the field number after it goes to `next`.
        FieldError parse_group(Fields fields, std::size_t first, bool expanded, ValueList& list,
                               std::size_t& next) {
            if (!expanded) {
                i64 value = 0;
                if (FieldError e = at<parse_line_i64>(fields, first, value); e != FieldError::none) return e;
                list.push_back(value);
                next = first + 1;
                return FieldError::none;
            }
            const u64 end = saturating_add(first, modes_.k);
            if (end > fields.size())
                throw_range_end_out_of_range(static_cast<std::size_t>(end), fields.size());
            for (std::size_t i = first; i < end; ++i) {
                i64 value = 0;
                if (FieldError e = at<parse_line_i64>(fields, i, value); e != FieldError::none) return e;
                list.push_back(value);
            }
            next = static_cast<std::size_t>(end);
            return FieldError::none;
        }

        // Opens a run at the arc about to be added, whose values are
        // already parsed onto the lists.
        void start_run() {
            ArcListRun run;
            run.first_arc = edges_.size();
            run.width = modes_.k;
            run.capacities_expanded = modes_.capacities_expanded;
            run.costs_expanded = modes_.costs_expanded;
            run.first_capacity =
                capacity_values_.size() - static_cast<std::size_t>(modes_.capacities_expanded ? modes_.k : 1);
            run.first_cost =
                cost_values_.size() - static_cast<std::size_t>(modes_.costs_expanded ? modes_.k : 1);
            runs_.push_back(run);
        }

        // Ids that earlier chunks have shown are dropped here, so that the
        // join in file order sees each node about once, not at every arc.
        void add_id(i64 id) {
            if (!assembler_.nodes_.seen(id)) new_ids_.push_back(id);
        }

        MultiCommodityAssembler& assembler_;
        // What the chunk took as said by the lines before it.
        ArcLineModes entry_modes_;
        u64 entry_listed_ = 0;
        ArcLineModes modes_;
        std::size_t failed_field_ = 0;
        std::vector<Problem> problems_;
        // Node lines; the last line of a node wins.
        std::vector<i64> node_ids_;
        std::vector<i64> node_totals_;
        std::vector<std::size_t> node_offsets_{0};
        std::vector<i64> node_values_;
        std::vector<i64> new_ids_;
        // Arcs, with runs and values placed as within this chunk alone.
        std::vector<Triple> edges_;
        std::vector<u64> pairs_;  // ChunkedPairKeys::pack of each arc
        ArcSpread spread_;
        std::vector<i64> capacities_;
        std::vector<ArcListRun> runs_;
        ValueList capacity_values_;
        ValueList cost_values_;
        u64 listed_ = 0;   // the lists' lengths summed over the chunk's arcs
        u64 checked_ = 0;  // listed_ at the last line that checked the total
        // Where commit() placed the arcs and values in the record.
        std::size_t arc_offset_ = 0;
        std::size_t capacity_offset_ = 0;
        std::size_t cost_offset_ = 0;
        ChunkedPairKeys::Chunk keys_;
    };

    bool settled(const Chunk& chunk) {
        const std::lock_guard lock(modes_mutex_);
        // The totals the chunk checked against stand if they still fit
        // with the lines before it counted in full.
        return chunk.entry_modes_ == modes_ &&
               (chunk.checked_ == 0 || allocatable(saturating_add(listed_, chunk.checked_), 2 * sizeof(i64)));
    }

    void commit(Chunk& chunk) {
        for (const Chunk::Problem& problem : chunk.problems_) {
            header_ = problem.header;
            // The arc count only sizes the per-arc lists, and never beyond
            // what the file could hold.
            if (problem.header.num_arcs > 0) reserve_after(arcs_used_ + problem.arcs_before, problem.header);
            // Keys for numbering laid out for the counts claimed before
            // any arc (see ChunkedPairKeys).
            if (arcs_used_ + problem.arcs_before == 0) {
                const i64 arcs = std::max<i64>(problem.header.num_arcs, 0);
                pair_keys_.plan(problem.header.num_nodes,
                                std::min(static_cast<std::uint64_t>(arcs), max_arcs_));
            }
        }
        for (i64 id : chunk.new_ids_) nodes_.add(id);
        const std::size_t values_before = node_values_.size();
        node_ids_.insert(node_ids_.end(), chunk.node_ids_.begin(), chunk.node_ids_.end());
        node_totals_.insert(node_totals_.end(), chunk.node_totals_.begin(), chunk.node_totals_.end());
        for (std::size_t i = 1; i < chunk.node_offsets_.size(); ++i)
            node_offsets_.push_back(values_before + chunk.node_offsets_[i]);
        node_values_.insert(node_values_.end(), chunk.node_values_.begin(), chunk.node_values_.end());

        for (ArcListRun run : chunk.runs_) {
            if (!runs_.empty() && ArcLineModes(run).continue_run(runs_.back())) continue;
            run.first_arc += arcs_used_;
            run.first_capacity += capacities_used_;
            run.first_cost += costs_used_;
            runs_.push_back(run);
        }
        spread_.merge(chunk.spread_);
        chunk.arc_offset_ = arcs_used_;
        chunk.capacity_offset_ = capacities_used_;
        chunk.cost_offset_ = costs_used_;
        chunk.keys_ = pair_keys_.add_chunk(arcs_used_, chunk.edges_.size());
        arcs_used_ += chunk.edges_.size();
        capacities_used_ += chunk.capacity_values_.size();
        costs_used_ += chunk.cost_values_.size();
        grow();
        {
            const std::lock_guard lock(modes_mutex_);
            if (!chunk.problems_.empty()) modes_ = ArcLineModes(header_);
            listed_ = saturating_add(listed_, chunk.listed_);
        }
    }

    void copy(const Chunk& chunk) {
        if (!chunk.edges_.empty()) pair_keys_.fill(chunk.keys_, chunk.spread_, chunk.pairs_);
        const std::shared_lock in_place(lists_moving_);
        place(edges_, chunk.arc_offset_, chunk.edges_);
        place(capacities_, chunk.arc_offset_, chunk.capacities_);
        place(capacity_values_, chunk.capacity_offset_, chunk.capacity_values_);
        place(cost_values_, chunk.cost_offset_, chunk.cost_values_);
    }

    ParsedInstanceRecord finish(unsigned threads) {
        edges_.resize(arcs_used_);
        capacities_.resize(arcs_used_);
        capacity_values_.resize(capacities_used_);
        cost_values_.resize(costs_used_);
        check_lists_cover_commodities();
        ParsedInstanceRecord record;
        record.header = header_;
        record.nodes = nodes_.take();
        for (std::size_t i : latest_per_id(node_ids_)) {
            record.supplies.emplace_back(node_ids_[i], node_totals_[i]);
            record.commodity_supply_demand_data.append(node_ids_[i], node_values_.begin() + node_offsets_[i],
                                                       node_values_.begin() + node_offsets_[i + 1]);
        }
        const std::optional<u64> keyed_pairs = pair_keys_.number(edges_, threads);
        const u64 parallel_pairs =
            keyed_pairs ? *keyed_pairs
                        : number_parallel_arcs(edges_, spread_, numbering_threads(edges_.size(), threads));
        record.edges = std::move(edges_);
        record.capacities = std::move(capacities_);
        record.runs = std::move(runs_);
        record.capacity_values = std::move(capacity_values_);
        record.cost_values = std::move(cost_values_);
        record.parallel = parallel_pairs != 0;
        unify_group_layouts(record);
        return record;
    }

private:
    // The modes and the listed total that the committed chunks have set.
    std::pair<ArcLineModes, u64> settled_modes() {
        const std::lock_guard lock(modes_mutex_);
        return {modes_, listed_};
    }

    // Sizes the lists for the arcs a problem line announces after the
    // `arcs` arcs before it: K values per arc in an expanded group, one in
    // a compressed one. Written values take at least two bytes each, which
    // bounds the values by the file.
    void reserve_after(std::size_t arcs, const MultiCommodityHeader& h) {
        const ArcLineModes modes(h);
        const std::uint64_t extra = std::min(static_cast<std::uint64_t>(h.num_arcs), max_arcs_);
        const auto values = [&](bool expanded) {
            return static_cast<std::size_t>(
                std::min(saturating_multiply(extra, expanded ? modes.k : 1), max_list_values_));
        };
        arcs_reserved_ = std::max(arcs_reserved_, arcs + static_cast<std::size_t>(extra));
        capacities_reserved_ =
            std::max(capacities_reserved_, capacities_used_ + values(modes.capacities_expanded));
        costs_reserved_ = std::max(costs_reserved_, costs_used_ + values(modes.costs_expanded));
    }

    // Room for what the committed chunks hold: the reservations of the
    // problem lines, or twice the present size. Waits for the copies under
    // way.
    void grow() {
        if (arcs_used_ <= edges_.size() && capacities_used_ <= capacity_values_.size() &&
            costs_used_ <= cost_values_.size()) {
            return;
        }
        const std::unique_lock moving(lists_moving_);
        resize_list(edges_, arcs_used_, arcs_reserved_);
        resize_list(capacities_, arcs_used_, arcs_reserved_);
        resize_list(capacity_values_, capacities_used_, capacities_reserved_);
        resize_list(cost_values_, costs_used_, costs_reserved_);
    }

    template <class List>
    static void resize_list(List& list, std::size_t needed, std::size_t reserved) {
        if (needed <= list.size()) return;
        const std::size_t size = std::max(needed, reserved);
        if (size > list.capacity()) list.reserve(std::max(size, 2 * list.capacity()));
        list.resize(size);
    }

    template <class List, class Part>
    static void place(List& list, std::size_t offset, const Part& part) {
        if (part.empty()) return;
        auto* target = list.data() + offset;
        const std::size_t bytes = part.size() * sizeof(part[0]);
        populate_pages(target, bytes);
        std::memcpy(target, part.data(), bytes);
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
    // What the committed chunks have set, read by chunks as they start.
    std::mutex modes_mutex_;
    ArcLineModes modes_;
    u64 listed_ = 0;  // the lists' lengths summed over the arcs
    NodeOrder nodes_;
    // Node lines in file order; the last line of a node wins.
    std::vector<i64> node_ids_;
    std::vector<i64> node_totals_;
    std::vector<std::size_t> node_offsets_{0};
    std::vector<i64> node_values_;
    // The first arcs_used_ arcs (and their values) are placed; parallel
    // indices are filled in after the last chunk. Copies share the lock,
    // growing takes it alone.
    TripleList edges_;
    ValueList capacities_;
    ValueList capacity_values_;
    ValueList cost_values_;
    std::size_t arcs_used_ = 0;
    std::size_t capacities_used_ = 0;
    std::size_t costs_used_ = 0;
    std::size_t arcs_reserved_ = 0;
    std::size_t capacities_reserved_ = 0;
    std::size_t costs_reserved_ = 0;
    std::shared_mutex lists_moving_;
    ArcSpread spread_;
    ChunkedPairKeys pair_keys_;
    std::vector<ArcListRun> runs_;
};

}  // namespace

Outcome<ParsedInstanceRecord> read_multi_commodity_file(const std::string& path, const CancelCheck& cancel,
                                                        const ChunkPlan& plan) {
    return read_in_chunks<MultiCommodityAssembler>(path, cancel, plan);
}

}  // namespace quendix
