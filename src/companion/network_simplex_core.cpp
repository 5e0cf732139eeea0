#include "companion/network_simplex_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/int_arith.h"
#include "companion/network_columns.h"

namespace quendix::companion {

namespace {

using Index = std::int32_t;
using i128 = __int128;

constexpr Index kNone = -1;
constexpr i64 kUnbounded = std::numeric_limits<i64>::max();

// An arc's place with respect to the spanning tree. For a non-tree arc the
// state is also the sign that makes its reduced cost negative when it is
// worth entering: state * reduced cost < 0.
constexpr std::int8_t kAtUpper = -1;
constexpr std::int8_t kInTree = 0;
constexpr std::int8_t kAtLower = 1;

// Pivots between two looks at the caller's cancel check: a look is cheap,
// a pivot on a large network is not.
constexpr unsigned kPivotsPerPoll = 64;

// The entering arc is the most violating one in a block of about sqrt(arcs)
// arcs, taken in turn: the usual compromise between Dantzig's rule (best
// arc, whole scan) and the first eligible arc.
constexpr std::size_t kMinBlock = 10;

// How many arcs ahead of the entering search its potentials are fetched.
constexpr std::size_t kPrefetchAhead = 24;

ErrorText error(std::string text) { return ErrorText{std::move(text)}; }

// The network simplex on a spanning tree rooted at an extra node, with one
// artificial arc between every node and the root (cost `big_cost`, no
// capacity). The tree is kept strongly feasible, which rules out cycling.
// The tree is stored as parent pointers with the arc to the parent, and as
// a preorder thread with each node's subtree size and last node in it.
class Simplex {
public:
    // `arcs_hint`: how many arcs add_arc will be given at most.
    Simplex(Index nodes, std::size_t arcs_hint) : nodes_(nodes), root_(nodes) {
        const std::size_t all_arcs = arcs_hint + static_cast<std::size_t>(nodes);
        tail_.reserve(all_arcs);
        head_.reserve(all_arcs);
        capacity_.reserve(all_arcs);
        cost_.reserve(all_arcs);
        const auto all_nodes = static_cast<std::size_t>(nodes) + 1;
        potential_.resize(all_nodes);
        parent_.resize(all_nodes);
        pred_.resize(all_nodes);
        pred_up_.resize(all_nodes);
        thread_.resize(all_nodes);
        rev_thread_.resize(all_nodes);
        succ_count_.resize(all_nodes);
        last_succ_.resize(all_nodes);
    }

    std::size_t arcs() const { return tail_.size(); }

    void add_arc(Index tail, Index head, i64 capacity, i64 cost) {
        tail_.push_back(tail);
        head_.push_back(head);
        capacity_.push_back(capacity);
        cost_.push_back(cost);
    }

    // The first tree: every node a child of the root through its artificial
    // arc, which carries the node's supply to the root or its demand from it.
    // With costs that are all 0 or more, the nodes without supply or demand
    // then hang on shortest paths to the demands (see hang_on_shortest_paths).
    void start(const std::vector<i64>& supply, i64 big_cost, bool costs_nonnegative) {
        sort_by_tail();
        real_arcs_ = static_cast<Index>(arcs());
        flow_.assign(arcs() + static_cast<std::size_t>(nodes_), 0);
        state_.assign(flow_.size(), kAtLower);
        parent_[root_] = kNone;
        pred_[root_] = kNone;
        potential_[root_] = 0;
        succ_count_[root_] = nodes_ + 1;
        last_succ_[root_] = nodes_ > 0 ? nodes_ - 1 : root_;
        thread_[root_] = nodes_ > 0 ? 0 : root_;
        rev_thread_[root_] = nodes_ > 0 ? nodes_ - 1 : root_;
        for (Index v = 0; v < nodes_; ++v) {
            const Index a = real_arcs_ + v;
            const bool gives = supply[v] >= 0;
            add_arc(gives ? v : root_, gives ? root_ : v, kUnbounded, big_cost);
            flow_[a] = gives ? supply[v] : -supply[v];
            state_[a] = kInTree;
            parent_[v] = root_;
            pred_[v] = a;
            pred_up_[v] = gives;
            potential_[v] = gives ? -big_cost : big_cost;
            thread_[v] = v + 1 < nodes_ ? v + 1 : root_;
            rev_thread_[v] = v > 0 ? v - 1 : root_;
            succ_count_[v] = 1;
            last_succ_[v] = v;
        }
        if (costs_nonnegative && nodes_ > 0 && hang_on_shortest_paths(supply, big_cost)) thread_tree();
    }

    void run(const CancelCheck& cancel) {
        const std::size_t all_arcs = cost_.size();
        block_ = std::max(kMinBlock, static_cast<std::size_t>(std::sqrt(static_cast<double>(all_arcs))));
        for (unsigned pivots = 0;; ++pivots) {
            if (pivots % kPivotsPerPoll == 0) cancel.poll();
            const Index entering = find_entering();
            if (entering == kNone) return;
            pivot(entering);
        }
    }

    bool artificial_flow_left() const {
        for (std::size_t a = static_cast<std::size_t>(real_arcs_); a < flow_.size(); ++a)
            if (flow_[a] != 0) return true;
        return false;
    }

    // The cost of the real arcs' flows, exactly; false when it leaves the 128-bit range.
    bool real_cost(i128& total) const {
        total = 0;
        for (Index a = 0; a < real_arcs_; ++a) {
            if (flow_[a] == 0) continue;
            const i128 term = static_cast<i128>(flow_[a]) * cost_[a];
            if (__builtin_add_overflow(total, term, &total)) return false;
        }
        return true;
    }

private:
    // The entering search reads both ends' potentials of every arc it looks
    // at: with the arcs in order of their tails, one of the two reads is
    // nearly always the one before (a block of arcs leaves a run of nodes),
    // which on a large network halves the search's misses in the cache.
    void sort_by_tail() {
        const auto n = static_cast<std::size_t>(nodes_);
        std::vector<Index> place(n + 1, 0);
        for (const Index t : tail_) ++place[static_cast<std::size_t>(t) + 1];
        for (std::size_t v = 0; v < n; ++v) place[v + 1] += place[v];
        std::vector<Index> order(tail_.size());
        for (std::size_t a = 0; a < tail_.size(); ++a)
            order[static_cast<std::size_t>(place[tail_[a]]++)] = static_cast<Index>(a);
        const auto permute = [&order](auto& column) {
            std::remove_reference_t<decltype(column)> sorted(column.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                sorted[i] = column[static_cast<std::size_t>(order[i])];
            column.swap(sorted);
        };
        permute(tail_);
        permute(head_);
        permute(capacity_);
        permute(cost_);
    }

    // From the root-only tree nearly every pivot is degenerate when few nodes
    // have a supply or a demand: the tree grows from the demands one node a
    // pivot, and is rearranged again and again until the potentials settle
    // (about two pivots a node, each with a block search). Instead, every node
    // without supply or demand that reaches a demand over open arcs, by a path
    // not through a supply node, hangs on a shortest such path (Dijkstra from
    // the demands backwards), its potential the demand's less the distance.
    // The tree arcs carry no flow and lead towards the root, so the tree stays
    // strongly feasible, and no arc between two hung nodes violates: what is
    // left is routing the supplies. False when no node was hung.
    bool hang_on_shortest_paths(const std::vector<i64>& supply, i64 big_cost) {
        const auto n = static_cast<std::size_t>(nodes_);
        // The real arcs by head.
        std::vector<Index> first_in(n + 1, 0);
        for (Index a = 0; a < real_arcs_; ++a) ++first_in[static_cast<std::size_t>(head_[a]) + 1];
        for (std::size_t v = 0; v < n; ++v) first_in[v + 1] += first_in[v];
        std::vector<Index> arcs_in(static_cast<std::size_t>(real_arcs_));
        {
            std::vector<Index> next(first_in.begin(), first_in.end() - 1);
            for (Index a = 0; a < real_arcs_; ++a) arcs_in[next[head_[a]]++] = a;
        }

        std::vector<i64> distance(n, kUnbounded);
        std::vector<Index> via(n, kNone);
        using Entry = std::pair<i64, Index>;
        std::vector<Entry> heap;
        const auto later = [](const Entry& x, const Entry& y) { return x.first > y.first; };
        for (Index v = 0; v < nodes_; ++v) {
            if (supply[v] < 0) {
                distance[v] = 0;
                heap.emplace_back(0, v);
            }
        }
        if (heap.empty()) return false;
        bool hung = false;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const auto [d, v] = heap.back();
            heap.pop_back();
            if (d != distance[v]) continue;
            for (Index i = first_in[v]; i < first_in[v + 1]; ++i) {
                const Index a = arcs_in[i];
                const Index u = tail_[a];
                // Below N (C + 1), as no simple path costs more than N C.
                const i64 through = d + cost_[a];
                if (supply[u] != 0 || through >= distance[u]) continue;
                distance[u] = through;
                via[u] = a;
                heap.emplace_back(through, u);
                std::push_heap(heap.begin(), heap.end(), later);
                hung = true;
            }
        }
        for (Index u = 0; u < nodes_; ++u) {
            const Index a = via[u];
            if (a == kNone) continue;
            state_[real_arcs_ + u] = kAtLower;  // the artificial arc, empty: supply[u] is 0
            state_[a] = kInTree;
            parent_[u] = head_[a];
            pred_[u] = a;
            pred_up_[u] = 1;
            potential_[u] = big_cost - distance[u];
        }
        return hung;
    }

    // The preorder thread, subtree sizes and last nodes of the tree given by parent_.
    void thread_tree() {
        const auto all_nodes = static_cast<std::size_t>(nodes_) + 1;
        std::vector<Index> first_child(all_nodes + 1, 0);
        for (Index v = 0; v < nodes_; ++v) ++first_child[static_cast<std::size_t>(parent_[v]) + 1];
        for (std::size_t v = 0; v < all_nodes; ++v) first_child[v + 1] += first_child[v];
        std::vector<Index> children(static_cast<std::size_t>(nodes_));
        {
            std::vector<Index> next(first_child.begin(), first_child.end() - 1);
            for (Index v = 0; v < nodes_; ++v) children[next[parent_[v]]++] = v;
        }
        std::vector<Index> order;
        order.reserve(all_nodes);
        std::vector<Index> pending = {root_};
        while (!pending.empty()) {
            const Index v = pending.back();
            pending.pop_back();
            order.push_back(v);
            for (Index i = first_child[v + 1]; i > first_child[v]; --i) pending.push_back(children[i - 1]);
        }
        for (std::size_t i = 0; i < all_nodes; ++i) link(order[i], order[i + 1 < all_nodes ? i + 1 : 0]);
        std::fill(succ_count_.begin(), succ_count_.end(), 1);
        for (std::size_t i = all_nodes; i-- > 1;) succ_count_[parent_[order[i]]] += succ_count_[order[i]];
        std::vector<Index> place(all_nodes);
        for (std::size_t i = 0; i < all_nodes; ++i) place[order[i]] = static_cast<Index>(i);
        for (std::size_t i = 0; i < all_nodes; ++i) {
            const Index v = order[i];
            last_succ_[v] = order[static_cast<std::size_t>(place[v] + succ_count_[v] - 1)];
        }
    }

    i64 violation(std::size_t a) const {
        return state_[a] * (cost_[a] + potential_[tail_[a]] - potential_[head_[a]]);
    }

    // The most violating arc of the first block, going round from where the
    // last search stopped, that holds one; kNone when no arc violates.
    Index find_entering() {
        const std::size_t all_arcs = cost_.size();
        i64 best = 0;
        Index best_arc = kNone;
        std::size_t left_in_block = block_;
        for (const bool wrapped : {false, true}) {
            const std::size_t end = wrapped ? next_arc_ : all_arcs;
            for (std::size_t a = wrapped ? 0 : next_arc_; a < end; ++a) {
                // On a large network the potentials are far apart in memory:
                // their reads are started well before they are needed.
                if (a + kPrefetchAhead < end) {
                    __builtin_prefetch(&potential_[tail_[a + kPrefetchAhead]]);
                    __builtin_prefetch(&potential_[head_[a + kPrefetchAhead]]);
                }
                const i64 v = violation(a);
                if (v < best) {
                    best = v;
                    best_arc = static_cast<Index>(a);
                }
                if (--left_in_block == 0) {
                    if (best_arc != kNone) {
                        next_arc_ = a + 1;
                        return best_arc;
                    }
                    left_in_block = block_;
                }
            }
        }
        return best_arc;
    }

    // Walks up from both ends by subtree size: the smaller subtree cannot hold the other node.
    Index join_of(Index u, Index v) const {
        while (u != v) {
            if (succ_count_[u] < succ_count_[v]) {
                u = parent_[u];
            } else {
                v = parent_[v];
            }
        }
        return u;
    }

    void pivot(Index entering) {
        // Flow goes round the cycle entering -> `second` up to the join -> down to `first`.
        const bool raise = state_[entering] == kAtLower;
        const Index first = raise ? tail_[entering] : head_[entering];
        const Index second = raise ? head_[entering] : tail_[entering];
        const Index join = join_of(first, second);

        // The blocking arc that comes last on the cycle from the join keeps the
        // tree strongly feasible: ties go to the arc nearer the join on the
        // second side, and to the arc nearer `first` on the first side.
        i64 delta = capacity_[entering];
        Index leaving_node = kNone;  // the node whose arc to its parent leaves; kNone: the entering arc
        bool leaving_on_first = false;
        for (Index w = first; w != join; w = parent_[w]) {
            const Index a = pred_[w];
            const i64 room = pred_up_[w] ? flow_[a] : capacity_[a] - flow_[a];
            if (room < delta) {
                delta = room;
                leaving_node = w;
                leaving_on_first = true;
            }
        }
        for (Index w = second; w != join; w = parent_[w]) {
            const Index a = pred_[w];
            const i64 room = pred_up_[w] ? capacity_[a] - flow_[a] : flow_[a];
            if (room <= delta) {
                delta = room;
                leaving_node = w;
                leaving_on_first = false;
            }
        }

        if (delta > 0) {
            flow_[entering] += raise ? delta : -delta;
            for (Index w = first; w != join; w = parent_[w]) flow_[pred_[w]] += pred_up_[w] ? -delta : delta;
            for (Index w = second; w != join; w = parent_[w]) flow_[pred_[w]] += pred_up_[w] ? delta : -delta;
        }

        if (leaving_node == kNone) {
            state_[entering] = raise ? kAtUpper : kAtLower;
            return;
        }
        const Index leaving = pred_[leaving_node];
        state_[leaving] = flow_[leaving] == 0 ? kAtLower : kAtUpper;
        state_[entering] = kInTree;
        const Index hang = leaving_on_first ? first : second;  // becomes the root of the moved subtree
        const Index onto = leaving_on_first ? second : first;
        // Potentials of the moved subtree shift so that the entering arc's reduced cost becomes 0.
        const i64 reduced = cost_[entering] + potential_[tail_[entering]] - potential_[head_[entering]];
        const i64 shift = hang == tail_[entering] ? -reduced : reduced;
        move_subtree(leaving_node, hang, onto, entering, join);
        Index w = hang;
        for (Index count = succ_count_[hang]; count > 0; --count) {
            potential_[w] += shift;
            w = thread_[w];
        }
    }

    void link(Index from, Index to) {
        thread_[from] = to;
        rev_thread_[to] = from;
    }

    // Cuts the subtree of `cut` (which holds `hang`) from its parent,
    // re-roots it at `hang` by reversing the path from `hang` up to `cut`
    // (the stem), and hangs it below `onto` through `arc`; `join` is the
    // nearest common ancestor of the two parents.
    //
    // In preorder the subtree of stem node s[i] is s[i], a block A, the
    // subtree of s[i - 1], a block B. Re-rooted, the preorder is the old
    // subtree of s[0], then s[i], A, B for i = 1, 2, ...; it is spliced in
    // right after `onto`.
    void move_subtree(Index cut, Index hang, Index onto, Index arc, Index join) {
        stem_.clear();
        for (Index w = hang;; w = parent_[w]) {
            stem_.push_back(w);
            if (w == cut) break;
        }
        const std::size_t k = stem_.size() - 1;
        const Index moved = succ_count_[cut];
        const Index old_parent = parent_[cut];
        const Index before = rev_thread_[cut];
        const Index old_last = last_succ_[cut];
        const Index after = thread_[old_last];

        // Blocks A and B of every stem node, read before any link changes.
        blocks_.resize(k + 1);
        for (std::size_t i = 1; i <= k; ++i) {
            const Index s = stem_[i];
            const Index child = stem_[i - 1];
            Blocks& b = blocks_[i];
            b.a_first = thread_[s] != child ? thread_[s] : kNone;
            b.a_last = rev_thread_[child];
            b.b_first = last_succ_[s] != last_succ_[child] ? thread_[last_succ_[child]] : kNone;
            b.b_last = last_succ_[s];
        }
        Index tail = last_succ_[hang];
        for (std::size_t i = 1; i <= k; ++i) {
            const Blocks& b = blocks_[i];
            link(tail, stem_[i]);
            tail = stem_[i];
            if (b.a_first != kNone) {
                link(tail, b.a_first);
                tail = b.a_last;
            }
            if (b.b_first != kNone) {
                link(tail, b.b_first);
                tail = b.b_last;
            }
        }
        link(before, after);
        link(tail, thread_[onto]);
        link(onto, hang);

        // Last nodes: the old parent's line that ended with the subtree now ends
        // just before it; the new one, if it ended at `onto`, ends with the subtree.
        for (Index a = old_parent; a != kNone && last_succ_[a] == old_last; a = parent_[a])
            last_succ_[a] = before;
        for (const Index s : stem_) last_succ_[s] = tail;
        if (last_succ_[onto] == onto) {
            for (Index a = onto; a != kNone && last_succ_[a] == onto; a = parent_[a]) last_succ_[a] = tail;
        }

        // Subtree sizes: only the nodes below the join, on the two sides of the cycle, change.
        for (Index a = old_parent; a != join; a = parent_[a]) succ_count_[a] -= moved;
        for (Index a = onto; a != join; a = parent_[a]) succ_count_[a] += moved;
        for (std::size_t i = k; i >= 1; --i) succ_count_[stem_[i]] = moved - succ_count_[stem_[i - 1]];
        succ_count_[hang] = moved;

        // The stem's arcs now lead the other way.
        for (std::size_t i = k; i >= 1; --i) {
            const Index s = stem_[i];
            const Index child = stem_[i - 1];
            parent_[s] = child;
            pred_[s] = pred_[child];
            pred_up_[s] = !pred_up_[child];
        }
        parent_[hang] = onto;
        pred_[hang] = arc;
        pred_up_[hang] = tail_[arc] == hang;
    }

    struct Blocks {
        Index a_first, a_last, b_first, b_last;
    };

    Index nodes_, root_;
    Index real_arcs_ = 0;
    std::size_t block_ = kMinBlock;
    std::size_t next_arc_ = 0;
    std::vector<Index> tail_, head_;
    std::vector<i64> capacity_, cost_, flow_;
    std::vector<std::int8_t> state_;
    std::vector<i64> potential_;
    std::vector<Index> parent_, pred_, thread_, rev_thread_, succ_count_, last_succ_;
    std::vector<std::uint8_t> pred_up_;  // 1: the arc to the parent leaves the node
    std::vector<Index> stem_;
    std::vector<Blocks> blocks_;
};

// What a capacity is for an arc: the smaller of its capacity and bound, 0 when closed.
i64 open_capacity(const FlowNetwork& network, std::size_t a) {
    i64 capacity = network.capacity[a];
    if (network.bound.size != 0) capacity = std::min(capacity, network.bound[a]);
    return std::max<i64>(capacity, 0);
}

}  // namespace

Outcome<MinCostFlow> min_cost_flow(const FlowNetwork& network, const CancelCheck& cancel) {
    const std::size_t nodes = network.supply.size;
    const std::size_t arcs = network.tail.size;
    if (network.head.size != arcs || network.capacity.size != arcs || network.cost.size != arcs ||
        (network.bound.size != 0 && network.bound.size != arcs))
        return error("the arc columns differ in length");
    constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<Index>::max());
    if (nodes >= kMaxIndex) return error("more nodes than the min-cost flow solver can number");

    const Outcome<SupplyTotals> totals = supply_totals(network.supply);
    if (!totals.ok()) return totals.error_value();
    const auto [supplied, demanded] = totals.value();
    std::vector<i64> supply(nodes);
    for (std::size_t v = 0; v < nodes; ++v) supply[v] = network.supply[v];

    // Self-loops never change a balance: an optimum fills those of negative
    // cost and leaves the others empty, so they are counted here and left out.
    Simplex simplex(static_cast<Index>(nodes), arcs);
    i128 loop_cost = 0;
    u64 largest_cost = 0;
    bool costs_nonnegative = true;
    for (std::size_t a = 0; a < arcs; ++a) {
        const i64 tail = network.tail[a];
        const i64 head = network.head[a];
        if (!ends_within(tail, head, nodes)) return arc_end_outside(a, nodes);
        const i64 capacity = open_capacity(network, a);
        if (capacity == 0) continue;
        const i64 cost = network.cost[a];
        if (tail == head) {
            if (cost < 0) loop_cost += static_cast<i128>(cost) * capacity;  // |sum| < 2^126 * 2^31
            continue;
        }
        if (simplex.arcs() + nodes >= kMaxIndex)
            return error("more arcs than the min-cost flow solver can number");
        simplex.add_arc(static_cast<Index>(tail), static_cast<Index>(head), capacity, cost);
        largest_cost = std::max(largest_cost, magnitude(cost));
        costs_nonnegative = costs_nonnegative && cost >= 0;
    }

    // With artificial arcs of cost M = N * (C + 1), twice M exceeds the cost
    // of any simple path, so an optimum uses them only when it must.
    // Potentials stay within M + N * C and reduced costs within 5 (N + 1) (C + 1).
    const i128 n = static_cast<i128>(nodes) + 1;
    const i128 c = static_cast<i128>(largest_cost) + 1;
    if (5 * n * c > std::numeric_limits<i64>::max())
        return error("the costs are too large for exact 64-bit potentials on " + std::to_string(nodes) +
                     " nodes");
    const auto big_cost = static_cast<i64>(static_cast<i128>(nodes) * c);

    if (supplied != demanded) return MinCostFlow{false, 0};

    simplex.start(supply, big_cost, costs_nonnegative);
    simplex.run(cancel);
    if (simplex.artificial_flow_left()) return MinCostFlow{false, 0};

    i128 total = 0;
    if (!simplex.real_cost(total) || __builtin_add_overflow(total, loop_cost, &total) ||
        total > std::numeric_limits<i64>::max() || total < std::numeric_limits<i64>::min())
        return error("the optimal cost lies beyond the 64-bit range");
    return MinCostFlow{true, static_cast<i64>(total)};
}

}  // namespace quendix::companion
