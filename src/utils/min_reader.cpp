#include "utils/min_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/internal_error.h"
#include "base/memory_budget.h"
#include "base/populate_pages.h"
#include "utils/arc_grouping.h"
#include "utils/chunked_pair_keys.h"
#include "utils/chunked_read.h"
#include "utils/field_parsers.h"
#include "utils/line_fields.h"
#include "utils/line_reader.h"
#include "utils/node_order.h"

namespace quendix {

namespace {

using Fields = std::span<const std::string_view>;

// The shortest arc line, "a 1 2 0 0 0" and its line feed, bounds how many
// arcs a file of a given size can hold, whatever its problem line claims.
constexpr std::uint64_t kMinArcLineBytes = 12;

// Joins the chunks of a .min file into a network record (chunked_read.h).
class MinAssembler {
public:
    // A reservation is also kept within half the machine's memory, so that
    // a claim the file cannot back never fails the read by itself.
    MinAssembler(std::uint64_t file_size, unsigned threads)
        : max_arcs_(std::min(file_size / kMinArcLineBytes, memory_budget_bytes() / 2 / sizeof(Arc))) {
        // Node ids are seldom larger than the file's size in bytes.
        if (threads > 1) nodes_.share(file_size);
    }

    // What the lines of one chunk say, in file order.
    class Chunk {
    public:
        explicit Chunk(MinAssembler& assembler) : known_(assembler.nodes_) {}

        void reset() {
            failed_field_ = 0;
            problems_.clear();
            supply_nodes_.clear();
            supply_values_.clear();
            new_ids_.clear();
            spread_ = ArcSpread{};
            arcs_.clear();
            pairs_.clear();
        }

        FieldError add_problem(Fields fields) {
            Problem problem{0, 0, arcs_.size()};
            if (FieldError e = at(fields, 2, problem.nodes); e != FieldError::none) return e;
            if (FieldError e = at(fields, 3, problem.arcs); e != FieldError::none) return e;
            if (problem.arcs < 0) throw InternalError("capacity overflow");
            problems_.push_back(problem);
            return FieldError::none;
        }

        FieldError add_node(Fields fields) {
            i64 id = 0;
            i64 supply = 0;
            if (FieldError e = at(fields, 1, id); e != FieldError::none) return e;
            if (FieldError e = at(fields, 2, supply); e != FieldError::none) return e;
            supply_nodes_.push_back(id);
            supply_values_.push_back(supply);
            add_id(id);
            return FieldError::none;
        }

        FieldError add_arc(Fields fields) {
            Arc arc{};
            const bool short_fields =
                fields.size() >= 6 && parse_short_i64(fields[1], arc.tail) &&
                parse_short_i64(fields[2], arc.head) && parse_short_i64(fields[3], arc.low) &&
                parse_short_i64(fields[4], arc.up) && parse_short_i64(fields[5], arc.cost);
            if (!short_fields) {
                if (FieldError e = at(fields, 1, arc.tail); e != FieldError::none) return e;
                if (FieldError e = at(fields, 2, arc.head); e != FieldError::none) return e;
                if (FieldError e = at(fields, 3, arc.low); e != FieldError::none) return e;
                if (FieldError e = at(fields, 4, arc.up); e != FieldError::none) return e;
                if (FieldError e = at(fields, 5, arc.cost); e != FieldError::none) return e;
            }
            add(arc);
            return FieldError::none;
        }

        // Tail, head, low, up and cost.
        static constexpr std::size_t kPlainArcFields = 5;
        void add_plain_arc(const i64 (&values)[kPlainArcFields]) {
            Arc arc{};
            arc.tail = values[0];
            arc.head = values[1];
            arc.low = values[2];
            arc.up = values[3];
            arc.cost = values[4];
            add(arc);
        }

        std::size_t failed_field() const { return failed_field_; }

    private:
        friend class MinAssembler;

        // Field i of a line, by the full integer rules; remembers which
        // field failed.
        FieldError at(Fields fields, std::size_t i, i64& out) {
            const FieldError error = parse_i64_at(fields, i, out);
            if (error != FieldError::none) failed_field_ = i;
            return error;
        }

        struct Problem {
            i64 nodes, arcs;
            std::size_t arcs_before;  // arcs of this chunk above the line
        };

        void add(const Arc& arc) {
            arcs_.push_back(arc);
            pairs_.push_back(ChunkedPairKeys::pack(arc.tail, arc.head));
            spread_.add(arc.tail, arc.head);
            add_id(arc.tail);
            add_id(arc.head);
        }

        // Ids that earlier chunks have shown are dropped here, so that the
        // join in file order sees each node about once, not at every arc.
        void add_id(i64 id) {
            if (!known_.seen(id)) new_ids_.push_back(id);
        }

        const NodeOrder& known_;
        std::size_t failed_field_ = 0;
        std::vector<Problem> problems_;
        std::vector<i64> supply_nodes_;
        std::vector<i64> supply_values_;
        std::vector<i64> new_ids_;
        ArcSpread spread_;
        std::vector<Arc> arcs_;
        std::vector<u64> pairs_;  // ChunkedPairKeys::pack of each arc
        // Where commit() placed the arcs in the record, and their keys.
        std::size_t offset_ = 0;
        ChunkedPairKeys::Chunk keys_;
    };

    void commit(Chunk& chunk) {
        for (const Chunk::Problem& problem : chunk.problems_) {
            num_nodes_ = problem.nodes;
            num_arcs_ = problem.arcs;
            // The count is a hint: a file cannot hold more arc lines than
            // its size allows, so a larger claim is not worth reserving for.
            const std::uint64_t extra = std::min(static_cast<std::uint64_t>(problem.arcs), max_arcs_);
            reserve_ = std::max(reserve_, arcs_used_ + problem.arcs_before + static_cast<std::size_t>(extra));
            // Keys for numbering laid out for the counts claimed before
            // any arc (see ChunkedPairKeys).
            if (arcs_used_ + problem.arcs_before == 0) pair_keys_.plan(problem.nodes, extra);
        }
        for (i64 id : chunk.new_ids_) nodes_.add(id);
        supply_nodes_.insert(supply_nodes_.end(), chunk.supply_nodes_.begin(), chunk.supply_nodes_.end());
        supply_values_.insert(supply_values_.end(), chunk.supply_values_.begin(), chunk.supply_values_.end());
        spread_.merge(chunk.spread_);
        chunk.offset_ = arcs_used_;
        chunk.keys_ = pair_keys_.add_chunk(arcs_used_, chunk.arcs_.size());
        const std::size_t needed = arcs_used_ + chunk.arcs_.size();
        if (needed > edges_.size()) grow(needed);
        arcs_used_ = needed;
    }

    void copy(const Chunk& chunk) {
        if (chunk.arcs_.empty()) return;
        pair_keys_.fill(chunk.keys_, chunk.spread_, chunk.pairs_);
        const std::shared_lock in_place(edges_moving_);
        Arc* target = edges_.data() + chunk.offset_;
        const std::size_t bytes = chunk.arcs_.size() * sizeof(Arc);
        populate_pages(target, bytes);
        std::memcpy(target, chunk.arcs_.data(), bytes);
    }

    NetworkRecord finish(unsigned threads) {
        edges_.resize(arcs_used_);
        NetworkRecord record;
        record.num_nodes = num_nodes_;
        record.num_arcs = num_arcs_;
        record.nodes = nodes_.take();
        for (std::size_t i : latest_per_id(supply_nodes_)) {
            record.supplies.emplace_back(supply_nodes_[i], supply_values_[i]);
        }
        const std::optional<u64> keyed_pairs = pair_keys_.number(edges_, threads);
        record.num_parallel_arc_pairs =
            keyed_pairs ? *keyed_pairs
                        : number_parallel_arcs(edges_, spread_, numbering_threads(edges_.size(), threads));
        record.parallel = record.num_parallel_arc_pairs != 0;
        record.edges = std::move(edges_);
        return record;
    }

private:
    // Room for at least `needed` arcs: what the problem lines reserved, or
    // twice the present size. Waits for the copies under way.
    void grow(std::size_t needed) {
        const std::size_t size = std::max(needed, reserve_);
        const std::unique_lock moving(edges_moving_);
        if (size > edges_.capacity()) edges_.reserve(std::max(size, 2 * edges_.capacity()));
        edges_.resize(size);
    }

    std::uint64_t max_arcs_;
    i64 num_nodes_ = 0;
    i64 num_arcs_ = 0;
    NodeOrder nodes_;
    // Node lines in file order; the last line of a node wins.
    std::vector<i64> supply_nodes_;
    std::vector<i64> supply_values_;
    // The first arcs_used_ arcs are placed; indices are filled in after the
    // last chunk. Copies share the lock, growing takes it alone.
    ArcList edges_;
    std::size_t arcs_used_ = 0;
    std::size_t reserve_ = 0;
    std::shared_mutex edges_moving_;
    ArcSpread spread_;
    ChunkedPairKeys pair_keys_;
};

}  // namespace

Outcome<NetworkRecord> read_min_file(const std::string& path, const CancelCheck& cancel,
                                     const ChunkPlan& plan) {
    return read_in_chunks<MinAssembler>(path, cancel, plan);
}

}  // namespace quendix
