#include "companion/max_flow_core.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quendix::companion {

namespace {

using Index = std::int32_t;

constexpr Index kUnreached = -1;

// Augmenting steps between two looks at the caller's cancel check.
constexpr unsigned kStepsPerPoll = 1u << 16;

ErrorText error(std::string text) { return ErrorText{std::move(text)}; }

// Dinic's algorithm on the residual network: each phase finds the levels
// (distances from the source over arcs with room), then a blocking flow
// over arcs that go one level up, by depth-first search without recursion
// (levels can be as deep as the network is long). The last phase's levels,
// which do not reach the sink, are the source side of the cut.
class Dinic {
public:
    // Every arc is held twice, at its tail with its room and at its head
    // with the room to send back, next to each other in memory by node.
    Dinic(Index nodes, const std::vector<Index>& tail, const std::vector<Index>& head,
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
        level_.resize(static_cast<std::size_t>(nodes));
        current_.resize(static_cast<std::size_t>(nodes));
    }

    i64 run(Index source, Index sink, const CancelCheck& cancel) {
        i64 total = 0;
        while (levels(source, sink)) total += blocking_flow(source, sink, cancel);
        return total;
    }

    bool reached(Index v) const { return level_[v] != kUnreached; }

private:
    // Breadth-first from the source; nodes beyond the sink's level are of no use to this phase.
    bool levels(Index source, Index sink) {
        std::fill(level_.begin(), level_.end(), kUnreached);
        queue_.clear();
        level_[source] = 0;
        queue_.push_back(source);
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index u = queue_[i];
            if (level_[sink] != kUnreached && level_[u] >= level_[sink]) break;
            for (Index e = first_[u]; e < first_[u + 1]; ++e) {
                const Index v = entries_[e].to;
                if (entries_[e].room > 0 && level_[v] == kUnreached) {
                    level_[v] = level_[u] + 1;
                    queue_.push_back(v);
                }
            }
        }
        return level_[sink] != kUnreached;
    }

    i64 blocking_flow(Index source, Index sink, const CancelCheck& cancel) {
        std::copy(first_.begin(), first_.end() - 1, current_.begin());
        i64 sent = 0;
        path_.clear();
        Index u = source;
        for (unsigned steps = 1;; ++steps) {
            if (steps % kStepsPerPoll == 0) cancel.poll();
            if (u == sink) {
                i64 amount = std::numeric_limits<i64>::max();
                for (const Index e : path_) amount = std::min(amount, entries_[e].room);
                std::size_t keep = path_.size();
                for (std::size_t i = 0; i < path_.size(); ++i) {
                    Entry& entry = entries_[path_[i]];
                    entry.room -= amount;
                    entries_[entry.pair].room += amount;
                    if (entry.room == 0 && keep == path_.size()) keep = i;
                }
                sent += amount;
                // Back to the tail of the first arc the augmentation filled.
                path_.resize(keep);
                u = keep == 0 ? source : entries_[path_.back()].to;
                continue;
            }
            Index& e = current_[u];
            const Index end = first_[u + 1];
            const Index up = level_[u] + 1;
            while (e < end && (entries_[e].room == 0 || level_[entries_[e].to] != up)) ++e;
            if (e < end) {
                path_.push_back(e);
                u = entries_[e].to;
                continue;
            }
            if (u == source) return sent;
            level_[u] = kUnreached - 1;  // no way on from here in this phase
            path_.pop_back();
            u = path_.empty() ? source : entries_[path_.back()].to;
            ++current_[u];
        }
    }

    // An arc's end seen from one side: where it leads, its twin at the other end, the room left.
    struct Entry {
        Index to, pair;
        i64 room;
    };

    Index nodes_;
    std::vector<Index> first_;
    std::vector<Entry> entries_;
    std::vector<Index> level_, current_, queue_, path_;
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

    Dinic dinic(static_cast<Index>(nodes + 2), tails, heads, rooms);
    tails = {};
    heads = {};
    rooms = {};
    // At most the supplies' sum reaches the sink, and no arc's room passes
    // that sum plus its limit: every sum stays within 64 bits.
    const i64 routed = dinic.run(source, sink, cancel);
    for (std::size_t v = 0; v < nodes; ++v) source_side[v] = dinic.reached(static_cast<Index>(v)) ? 1 : 0;
    return routed;
}

}  // namespace quendix::companion
