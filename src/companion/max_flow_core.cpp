#include "companion/max_flow_core.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/internal_error.h"

namespace quendix::companion {

namespace {

using Index = std::int32_t;

// Pushes and relabellings between two looks at the caller's cancel check.
constexpr unsigned kStepsPerPoll = 1u << 16;

// The arc ends that relabellings may scan, as a share of all of them, before
// the labels are made exact again by a breadth-first search (which scans
// each arc end once): the two costs stay in balance.
constexpr std::size_t kRelabelScansPerGlobal = 2;

ErrorText error(std::string text) { return ErrorText{std::move(text)}; }

// Push-relabel in two phases. The first sends as much as it can towards
// the sink, every node's label a lower bound on its distance to the sink
// over arcs with room (a node whose label reaches the node count cannot
// reach the sink and keeps its excess): what reaches the sink is the
// maximum flow's value. The second phase returns the kept excess to the
// source the same way, which leaves a maximum flow; the nodes its residual
// network reaches from the source are the least minimum cut's source side.
// Labels are made exact by a breadth-first search from the target at the
// start and whenever the relabellings have scanned as much as one search
// would; active nodes are worked on in first-in first-out order.
class PushRelabel {
public:
    // Every arc is held twice, at its tail with its room and at its head
    // with the room to send back, next to each other in memory by node.
    PushRelabel(Index nodes, const std::vector<Index>& tail, const std::vector<Index>& head,
                const std::vector<i64>& room)
        : nodes_(nodes), first_(static_cast<std::size_t>(nodes) + 1, 0) {
        const std::size_t arcs = tail.size();
        for (std::size_t a = 0; a < arcs; ++a) {
            ++first_[static_cast<std::size_t>(tail[a]) + 1];
            ++first_[static_cast<std::size_t>(head[a]) + 1];
        }
        for (std::size_t v = 0; v < static_cast<std::size_t>(nodes); ++v) first_[v + 1] += first_[v];
        entries_.resize(2 * arcs);
        std::vector<Index> next(first_.begin(), first_.end() - 1);
        for (std::size_t a = 0; a < arcs; ++a) {
            const Index forward = next[tail[a]]++;
            const Index backward = next[head[a]]++;
            entries_[forward] = {head[a], backward, room[a]};
            entries_[backward] = {tail[a], forward, 0};
        }
        const auto count = static_cast<std::size_t>(nodes);
        label_.resize(count);
        current_.resize(count);
        excess_.assign(count, 0);
    }

    i64 run(Index source, Index sink, const CancelCheck& cancel) {
        for (Index e = first_[source]; e < first_[source + 1]; ++e) push(e, entries_[e].room);
        discharge_towards(sink, source, cancel);
        // Whatever is left stuck cannot reach the sink: it goes back.
        if (stuck(source, sink)) discharge_towards(source, sink, cancel);
        if (stuck(source, sink))
            throw InternalError("max flow: excess left at a node after it was returned to the source");
        return excess_[sink];
    }

    // The nodes the residual network reaches from the source, marked in label_ as 0.
    void reach_from(Index source) {
        std::fill(label_.begin(), label_.end(), nodes_);
        queue_.clear();
        label_[source] = 0;
        queue_.push_back(source);
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index u = queue_[i];
            for (Index e = first_[u]; e < first_[u + 1]; ++e) {
                const Index v = entries_[e].to;
                if (entries_[e].room > 0 && label_[v] == nodes_) {
                    label_[v] = 0;
                    queue_.push_back(v);
                }
            }
        }
    }

    bool reached(Index v) const { return label_[v] == 0; }

private:
    bool stuck(Index source, Index sink) const {
        for (Index v = 0; v < nodes_; ++v)
            if (v != source && v != sink && excess_[v] != 0) return true;
        return false;
    }

    void push(Index e, i64 amount) {
        Entry& entry = entries_[e];
        entry.room -= amount;
        entries_[entry.pair].room += amount;
        excess_[entries_[entry.pair].to] -= amount;
        excess_[entry.to] += amount;
    }

    // Moves every excess (but the target's and the other end's) towards
    // `target` as far as arcs with room allow.
    void discharge_towards(Index target, Index other, const CancelCheck& cancel) {
        exact_labels(target, other);
        std::size_t scanned = 0;
        const std::size_t scans_per_global = entries_.size() * kRelabelScansPerGlobal + first_.size();
        unsigned steps = 0;
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index u = queue_[i];
            while (excess_[u] > 0 && label_[u] < nodes_) {
                if (++steps % kStepsPerPoll == 0) cancel.poll();
                Index& e = current_[u];
                const Index end = first_[u + 1];
                const Index down = label_[u] - 1;
                while (e < end && (entries_[e].room == 0 || label_[entries_[e].to] != down)) ++e;
                if (e < end) {
                    const Index v = entries_[e].to;
                    const bool was_idle = excess_[v] == 0;
                    push(e, std::min(excess_[u], entries_[e].room));
                    if (was_idle && v != target && v != other) queue_.push_back(v);
                    continue;
                }
                scanned += relabel(u);
                if (scanned > scans_per_global) {
                    // Every active node is in the queue that exact_labels makes.
                    exact_labels(target, other);
                    scanned = 0;
                    i = static_cast<std::size_t>(-1);
                    break;
                }
            }
        }
    }

    // The least label above a neighbour over an arc with room, or the node
    // count when there is none; the arc ends scanned.
    std::size_t relabel(Index u) {
        Index least = nodes_;
        for (Index e = first_[u]; e < first_[u + 1]; ++e)
            if (entries_[e].room > 0) least = std::min(least, label_[entries_[e].to]);
        label_[u] = least < nodes_ ? least + 1 : nodes_;
        current_[u] = first_[u];
        return static_cast<std::size_t>(first_[u + 1] - first_[u]) + 1;
    }

    // Every label set to the distance to `target` over arcs with room (the
    // node count where there is no such path, and always for `other`); the
    // queue then holds the nodes with excess that can reach the target.
    void exact_labels(Index target, Index other) {
        std::fill(label_.begin(), label_.end(), nodes_);
        std::copy(first_.begin(), first_.end() - 1, current_.begin());
        queue_.clear();
        label_[target] = 0;
        queue_.push_back(target);
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index w = queue_[i];
            const Index up = label_[w] + 1;
            for (Index e = first_[w]; e < first_[w + 1]; ++e) {
                const Index u = entries_[e].to;
                if (label_[u] == nodes_ && u != other && entries_[entries_[e].pair].room > 0) {
                    label_[u] = up;
                    queue_.push_back(u);
                }
            }
        }
        std::size_t active = 0;
        for (std::size_t i = 1; i < queue_.size(); ++i)
            if (excess_[queue_[i]] > 0) queue_[active++] = queue_[i];
        queue_.resize(active);
    }

    // An arc's end seen from one side: where it leads, its twin at the other end, the room left.
    struct Entry {
        Index to, pair;
        i64 room;
    };

    Index nodes_;
    std::vector<Index> first_;
    std::vector<Entry> entries_;
    std::vector<Index> label_, current_, queue_;
    std::vector<i64> excess_;
};

}  // namespace

Outcome<i64> max_flow_cut(const CutNetwork& network, std::span<std::uint8_t> source_side,
                          const CancelCheck& cancel) {
    const std::size_t nodes = network.supply.size;
    const std::size_t arcs = network.tail.size;
    if (network.head.size != arcs || network.capacity.size != arcs ||
        (network.bound.size != 0 && network.bound.size != arcs))
        return error("the arc columns differ in length");
    if (source_side.size() != nodes) return error("the source side holds a byte for every node");
    if (network.limit < 0) return error("the limit on an arc's flow is negative");
    constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<Index>::max());
    if (nodes + 2 >= kMaxIndex) return error("more nodes than the max flow can number");

    const auto source = static_cast<Index>(nodes);
    const auto sink = static_cast<Index>(nodes + 1);
    std::vector<Index> tails, heads;
    std::vector<i64> rooms;
    i64 supplied = 0;
    i64 demanded = 0;
    for (std::size_t v = 0; v < nodes; ++v) {
        const i64 b = network.supply[v];
        if (b == 0) continue;
        if (b == std::numeric_limits<i64>::min() ||
            __builtin_add_overflow(b > 0 ? supplied : demanded, b > 0 ? b : -b,
                                   b > 0 ? &supplied : &demanded))
            return error("the supplies or the demands add up beyond the 64-bit range");
        tails.push_back(b > 0 ? source : static_cast<Index>(v));
        heads.push_back(b > 0 ? static_cast<Index>(v) : sink);
        rooms.push_back(b > 0 ? b : -b);
    }
    tails.reserve(tails.size() + arcs);
    heads.reserve(heads.size() + arcs);
    rooms.reserve(rooms.size() + arcs);
    for (std::size_t a = 0; a < arcs; ++a) {
        const i64 tail = network.tail[a];
        const i64 head = network.head[a];
        if (tail < 0 || head < 0 || static_cast<u64>(tail) >= nodes || static_cast<u64>(head) >= nodes)
            return error("arc " + std::to_string(a + 1) + " has an end outside the " + std::to_string(nodes) +
                         " nodes");
        i64 room = network.capacity[a];
        if (network.bound.size != 0) room = std::min(room, network.bound[a]);
        room = std::min(room, network.limit);
        if (room <= 0 || tail == head) continue;
        if (2 * (tails.size() + 1) >= kMaxIndex) return error("more arcs than the max flow can number");
        tails.push_back(static_cast<Index>(tail));
        heads.push_back(static_cast<Index>(head));
        rooms.push_back(room);
    }

    PushRelabel flow(static_cast<Index>(nodes + 2), tails, heads, rooms);
    tails = {};
    heads = {};
    rooms = {};
    // No excess passes the supplies' sum, and an arc's room and the room
    // back add up to its own: every sum stays within 64 bits.
    const i64 routed = flow.run(source, sink, cancel);
    flow.reach_from(source);
    for (std::size_t v = 0; v < nodes; ++v) source_side[v] = flow.reached(static_cast<Index>(v)) ? 1 : 0;
    return routed;
}

}  // namespace quendix::companion
