#include "companion/max_flow_core.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/internal_error.h"
#include "companion/network_columns.h"

namespace quendix::companion {

namespace {

using Index = CutTopology::Index;

constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<Index>::max());

// Pushes and relabellings between two looks at the caller's cancel check.
constexpr unsigned kStepsPerPoll = 1u << 16;

// The arc ends that relabellings may scan, as a multiple of all of them,
// before the labels are made exact again by a breadth-first search (which
// scans each arc end once): the two costs stay in balance.
constexpr std::size_t kRelabelScansPerGlobal = 2;

ErrorText error(std::string text) { return ErrorText{std::move(text)}; }

ErrorText different_lengths() { return error("the arc columns differ in length"); }

}  // namespace

// A node's arc ends start with its link to the sink, then its link to the
// source, then its arcs'. The source and the sink hold one end a node, in
// node order.
Outcome<std::shared_ptr<const CutTopology>> cut_topology(Int64Column tail, Int64Column head,
                                                         std::size_t nodes) {
    const std::size_t arcs = tail.size;
    if (head.size != arcs) return different_lengths();
    if (nodes + 2 >= kMaxIndex) return error("more nodes than the max flow can number");
    const std::size_t source = nodes, sink = nodes + 1;
    auto topology = std::make_shared<CutTopology>();
    topology->nodes = nodes;
    std::vector<Index>& first = topology->first;
    first.assign(nodes + 3, 0);
    std::size_t ends = 4 * nodes;
    for (std::size_t a = 0; a < arcs; ++a) {
        const i64 t = tail[a];
        const i64 h = head[a];
        if (!ends_within(t, h, nodes)) return arc_end_outside(a, nodes);
        if (t == h) continue;
        ++first[static_cast<std::size_t>(t) + 1];
        ++first[static_cast<std::size_t>(h) + 1];
        ends += 2;
    }
    if (ends >= kMaxIndex) return error("more arcs than the max flow can number");
    for (std::size_t v = 0; v < nodes; ++v) first[v + 1] += 2;
    first[source + 1] = static_cast<Index>(nodes);
    first[sink + 1] = static_cast<Index>(nodes);
    for (std::size_t v = 0; v < nodes + 2; ++v) first[v + 1] += first[v];

    std::vector<CutTopology::End>& end = topology->ends;
    end.resize(ends);
    auto link = [&](std::size_t a_end, std::size_t a_node, std::size_t b_end, std::size_t b_node) {
        end[a_end] = {static_cast<Index>(b_node), static_cast<Index>(b_end)};
        end[b_end] = {static_cast<Index>(a_node), static_cast<Index>(a_end)};
    };
    std::vector<Index> next(nodes);
    for (std::size_t v = 0; v < nodes; ++v) {
        const auto own = static_cast<std::size_t>(first[v]);
        link(own, v, static_cast<std::size_t>(first[sink]) + v, sink);
        link(own + 1, v, static_cast<std::size_t>(first[source]) + v, source);
        next[v] = static_cast<Index>(own + 2);
    }
    topology->slot.resize(arcs);
    for (std::size_t a = 0; a < arcs; ++a) {
        const auto t = static_cast<std::size_t>(tail[a]);
        const auto h = static_cast<std::size_t>(head[a]);
        if (t == h) {
            topology->slot[a] = -1;
            continue;
        }
        const Index forward = next[t]++;
        link(static_cast<std::size_t>(forward), t, static_cast<std::size_t>(next[h]++), h);
        topology->slot[a] = forward;
    }
    return std::shared_ptr<const CutTopology>(std::move(topology));
}

// Push-relabel in two phases on one commodity's rooms. The first sends as
// much as it can towards the sink, every node's label a lower bound on its
// distance to the sink over arcs with room (a node whose label reaches the
// node count cannot reach the sink and keeps its excess): what reaches the
// sink is the maximum flow's value. The second phase, needed only when some
// excess is stuck, returns it to the source the same way, which leaves a
// maximum flow; the nodes its residual network reaches from the source are
// the least minimum cut's source side. Labels are made exact by a
// breadth-first search from the target at the start and whenever the
// relabellings have scanned as much as that search; active nodes are
// worked on in first-in first-out order. `Room` holds every room and
// excess: 32 bits when the supplies, the demands and the limit fit, which
// halves what the searches read.
template <class Room>
class CommodityFlow {
public:
    CommodityFlow(const CutTopology& topology, std::vector<Room> room)
        : first_(topology.first.data()),
          end_(topology.ends.data()),
          nodes_(static_cast<Index>(topology.nodes + 2)),
          source_(static_cast<Index>(topology.nodes)),
          sink_(static_cast<Index>(topology.nodes + 1)),
          ends_(topology.ends.size()),
          room_(std::move(room)) {
        const auto count = static_cast<std::size_t>(nodes_);
        label_.resize(count);
        current_.resize(count);
        excess_.assign(count, 0);
    }

    i64 run(const CancelCheck& cancel) {
        for (Index e = first_[source_]; e < first_[source_ + 1]; ++e)
            if (room_[e] > 0) push(e, room_[e]);
        discharge_towards(sink_, source_, cancel);
        // Whatever is left stuck cannot reach the sink: it goes back.
        if (stuck()) discharge_towards(source_, sink_, cancel);
        if (stuck())
            throw InternalError("max flow: excess left at a node after it was returned to the source");
        return excess_[sink_];
    }

    // Marks in `side` the nodes the residual network reaches from the source.
    void reach_from_source(std::span<std::uint8_t> side) {
        std::fill(side.begin(), side.end(), 0);
        queue_.clear();
        queue_.push_back(source_);
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index u = queue_[i];
            for (Index e = first_[u]; e < first_[u + 1]; ++e) {
                const Index v = end_[e].to;
                if (room_[e] > 0 && v < source_ && side[v] == 0) {
                    side[v] = 1;
                    queue_.push_back(v);
                }
            }
        }
    }

private:
    bool stuck() const {
        for (Index v = 0; v < source_; ++v)
            if (excess_[v] != 0) return true;
        return false;
    }

    void push(Index e, Room amount) {
        room_[e] -= amount;
        room_[end_[e].pair] += amount;
        excess_[end_[end_[e].pair].to] -= amount;
        excess_[end_[e].to] += amount;
    }

    // Moves every excess (but the target's and the other end's) towards
    // `target` as far as arcs with room allow.
    void discharge_towards(Index target, Index other, const CancelCheck& cancel) {
        cancel.poll();  // a stop set before the work starts is seen however small the network
        exact_labels(target, other);
        std::size_t scanned = 0;
        const std::size_t scans_per_global =
            ends_ * kRelabelScansPerGlobal + static_cast<std::size_t>(nodes_);
        unsigned steps = 0;
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Index u = queue_[i];
            while (excess_[u] > 0 && label_[u] < nodes_) {
                if (++steps % kStepsPerPoll == 0) cancel.poll();
                Index& e = current_[u];
                const Index end = first_[u + 1];
                const Index down = label_[u] - 1;
                while (e < end && (room_[e] == 0 || label_[end_[e].to] != down)) ++e;
                if (e < end) {
                    const Index v = end_[e].to;
                    const bool was_idle = excess_[v] == 0;
                    push(e, std::min(excess_[u], room_[e]));
                    if (was_idle && v != target && v != other) queue_.push_back(v);
                    continue;
                }
                scanned += relabel(u);
                if (scanned > scans_per_global) {
                    // exact_labels queues every node with excess that may still move.
                    exact_labels(target, other);
                    scanned = 0;
                    i = static_cast<std::size_t>(-1);
                    break;
                }
            }
        }
    }

    // The least label above a neighbour over an arc with room, or the node
    // count when there is none; returns the arc ends scanned.
    std::size_t relabel(Index u) {
        Index least = nodes_;
        for (Index e = first_[u]; e < first_[u + 1]; ++e)
            if (room_[e] > 0) least = std::min(least, label_[end_[e].to]);
        label_[u] = least < nodes_ ? least + 1 : nodes_;
        current_[u] = first_[u];
        return static_cast<std::size_t>(first_[u + 1] - first_[u]) + 1;
    }

    // Every label set to the distance to `target` over arcs with room (the
    // node count where there is no such path, and always for `other`); the
    // queue then holds the nodes with excess that can reach the target. The
    // search stops once it has labelled every node with excess: all nodes
    // at a distance below the level ℓ it was working on are labelled then,
    // so ℓ + 1 is a lower bound for the others, which keeps every arc with
    // room going at most one label down.
    void exact_labels(Index target, Index other) {
        std::size_t waiting = 0;
        for (Index v = 0; v < nodes_; ++v) waiting += v != target && v != other && excess_[v] > 0;
        std::fill(label_.begin(), label_.end(), nodes_);
        std::copy(first_, first_ + nodes_, current_.begin());
        queue_.clear();
        label_[target] = 0;
        queue_.push_back(target);
        Index stopped_at = nodes_;
        for (std::size_t i = 0; i < queue_.size() && stopped_at == nodes_; ++i) {
            const Index w = queue_[i];
            const Index up = label_[w] + 1;
            for (Index e = first_[w]; e < first_[w + 1]; ++e) {
                const Index u = end_[e].to;
                if (label_[u] == nodes_ && u != other && room_[end_[e].pair] > 0) {
                    label_[u] = up;
                    queue_.push_back(u);
                    if (excess_[u] > 0 && --waiting == 0) {
                        stopped_at = label_[w];
                        break;
                    }
                }
            }
        }
        if (stopped_at != nodes_)
            for (Index v = 0; v < nodes_; ++v)
                if (label_[v] == nodes_ && v != other) label_[v] = stopped_at + 1;
        std::size_t active = 0;
        for (std::size_t i = 1; i < queue_.size(); ++i)
            if (excess_[queue_[i]] > 0) queue_[active++] = queue_[i];
        queue_.resize(active);
    }

    const Index* first_;
    const CutTopology::End* end_;
    Index nodes_, source_, sink_;
    std::size_t ends_;
    std::vector<Room> room_;  // each arc end's room left
    std::vector<Index> label_, current_, queue_;
    std::vector<Room> excess_;
};

namespace {

template <class Room>
i64 solve(const CutTopology& topology, const CommodityRooms& rooms, std::span<std::uint8_t> source_side,
          const CancelCheck& cancel) {
    const std::size_t nodes = topology.nodes;
    std::vector<Room> room(topology.ends.size(), 0);
    for (std::size_t a = 0; a < topology.slot.size(); ++a) {
        const Index slot = topology.slot[a];
        if (slot < 0) continue;
        i64 r = std::min(rooms.capacity[a], rooms.limit);
        if (rooms.bound.size != 0) r = std::min(r, rooms.bound[a]);
        if (r > 0) room[static_cast<std::size_t>(slot)] = static_cast<Room>(r);
    }
    const auto from_source = static_cast<std::size_t>(topology.first[nodes]);
    for (std::size_t v = 0; v < nodes; ++v) {
        const i64 b = rooms.supply[v];
        if (b > 0) room[from_source + v] = static_cast<Room>(b);
        if (b < 0) room[static_cast<std::size_t>(topology.first[v])] = static_cast<Room>(-b);
    }
    CommodityFlow<Room> flow(topology, std::move(room));
    const i64 routed = flow.run(cancel);
    flow.reach_from_source(source_side);
    return routed;
}

}  // namespace

Outcome<i64> max_flow_cut(const CutTopology& topology, const CommodityRooms& rooms,
                          std::span<std::uint8_t> source_side, const CancelCheck& cancel) {
    const std::size_t nodes = topology.nodes;
    const std::size_t arcs = topology.slot.size();
    if (rooms.capacity.size != arcs || (rooms.bound.size != 0 && rooms.bound.size != arcs))
        return different_lengths();
    if (rooms.supply.size != nodes) return error("the supply column holds a value for every node");
    if (source_side.size() != nodes) return error("the source side holds a byte for every node");
    if (rooms.limit < 0) return error("the limit on an arc's flow is negative");
    const Outcome<SupplyTotals> totals = supply_totals(rooms.supply);
    if (!totals.ok()) return totals.error_value();
    const auto [supplied, demanded] = totals.value();

    // An arc's room and the room back add up to its own (at most the limit),
    // a link's to its supply or demand, and no excess passes the supplies'
    // sum: every value fits in whichever of them is largest.
    if (std::max({supplied, demanded, rooms.limit}) <= std::numeric_limits<std::int32_t>::max())
        return solve<std::int32_t>(topology, rooms, source_side, cancel);
    return solve<i64>(topology, rooms, source_side, cancel);
}

Outcome<i64> max_flow_cut(const CutNetwork& network, std::span<std::uint8_t> source_side,
                          const CancelCheck& cancel) {
    if (network.head.size != network.tail.size) return different_lengths();
    Outcome<std::shared_ptr<const CutTopology>> topology =
        cut_topology(network.tail, network.head, network.supply.size);
    if (!topology.ok()) return topology.error_value();
    return max_flow_cut(*topology.value(), {network.capacity, network.bound, network.supply, network.limit},
                        source_side, cancel);
}

}  // namespace quendix::companion
