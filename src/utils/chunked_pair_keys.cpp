#include "utils/chunked_pair_keys.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/populate_pages.h"
#include "chunked/parallel.h"
#include "utils/pair_walk.h"

namespace quendix {

namespace {

using namespace pair_walk;

// A group's pairs are counted in an open-addressing table at most half
// full; a probe sequence longer than this (ids chosen to collide) sends the
// group to a sort instead, so that no input makes the count quadratic.
constexpr std::size_t kMaxProbes = 64;
constexpr u64 kEmptySlot = ~u64{0};
// Larger groups (very many arcs on few tails) are sorted: their table
// would be twice their size and far outside the caches.
constexpr std::size_t kMaxTableKeys = std::size_t{1} << 18;
// How many chunks ahead a group's keys are prefetched.
constexpr std::size_t kRunsAhead = 4;

// Index writes kept in a list, (position << position_bits) | index each,
// and applied in position order at the end (a write scattered over the arc
// list costs a cache miss); past `limit` listed writes, or when a position
// and an index do not fit in one word together, written at once.
template <class A>
class ListedIndexWriter {
public:
    ListedIndexWriter(std::span<A> arcs, unsigned position_bits, std::size_t limit)
        : arcs_(arcs), position_bits_(position_bits), limit_(2 * position_bits <= 64 ? limit : 0) {}

    void write(u64 position, i64 index) {
        if (list_.size() < limit_) {
            list_.push_back((position << position_bits_) | static_cast<u64>(index));
        } else {
            arcs_[position].index = index;
        }
    }

    std::vector<u64>& list() { return list_; }

private:
    std::span<A> arcs_;
    unsigned position_bits_;
    std::size_t limit_;
    std::vector<u64> list_;
};

}  // namespace

void ChunkedPairKeys::plan(i64 nodes, u64 arcs) {
    if (std::exchange(planned_, true)) return;
    const unsigned id_bits = static_cast<unsigned>(std::bit_width(static_cast<u64>(std::max<i64>(nodes, 0))));
    const unsigned position_bits = std::max(1u, static_cast<unsigned>(std::bit_width(arcs - 1)));
    if (arcs == 0 || 2 * id_bits + position_bits > 63) {
        off_ = true;
        return;
    }
    // A claim the memory cannot hold keys for is not an error: the arcs
    // are then numbered without them.
    keys_.reset(new (std::nothrow) u64[arcs]);
    if (!keys_) {
        off_ = true;
        return;
    }
    id_bits_ = id_bits;
    position_bits_ = position_bits;
    const unsigned wanted_bits =
        std::max(static_cast<unsigned>(std::bit_width(arcs)), kBucketKeysBits) - kBucketKeysBits;
    group_bits_ = std::min({id_bits, wanted_bits, kMaxBucketBits});
    capacity_ = static_cast<std::size_t>(arcs);
}

ChunkedPairKeys::Chunk ChunkedPairKeys::add_chunk(std::size_t offset, std::size_t count) {
    Chunk chunk{offset, count, nullptr};
    if (count == 0 || off_.load(std::memory_order_relaxed)) return chunk;
    if (!planned_ || count > capacity_ || offset > capacity_ - count || count > UINT32_MAX) {
        off_ = true;
        return chunk;
    }
    // Value-initialised: each group's count starts at zero.
    starts_.push_back(std::make_unique<std::uint32_t[]>((std::size_t{1} << group_bits_) + 1));
    chunk.starts = starts_.back().get();
    chunks_.push_back(chunk);
    return chunk;
}

void ChunkedPairKeys::fill(const Chunk& chunk, const ArcSpread& spread, std::span<const u64> pairs) {
    if (chunk.starts == nullptr || off_.load(std::memory_order_relaxed)) return;
    const auto fits = [&](i64 min, i64 max) { return min >= 0 && (static_cast<u64>(max) >> id_bits_) == 0; };
    if (!fits(spread.min_tail, spread.max_tail) || !fits(spread.min_head, spread.max_head)) {
        off_ = true;
        return;
    }
    const std::size_t groups = std::size_t{1} << group_bits_;
    const unsigned group_shift = 32 + id_bits_ - group_bits_;
    std::uint32_t* starts = chunk.starts;
    // Counts go one place up, so that after the scatter starts[g] is where
    // group g begins.
    for (u64 pair : pairs) ++starts[(pair >> group_shift) + 1];
    std::uint32_t running = 0;
    for (std::size_t g = 1; g <= groups; ++g) running += std::exchange(starts[g], running);
    u64* keys = keys_.get() + chunk.offset;
    populate_pages(keys, pairs.size() * sizeof(u64));
    const unsigned tail_shift = id_bits_ + position_bits_;
    u64 position = chunk.offset;
    for (u64 pair : pairs) {
        keys[starts[(pair >> group_shift) + 1]++] =
            ((pair >> 32) << tail_shift) | ((pair & 0xFFFFFFFF) << position_bits_) | position;
        ++position;
    }
}

template <class A>
std::optional<u64> ChunkedPairKeys::number_arcs(std::span<A> arcs, unsigned threads) {
    std::size_t total = 0;
    for (const Chunk& chunk : chunks_) total += chunk.count;
    if (!planned_ || off_ || total != arcs.size()) return std::nullopt;
    if (arcs.empty()) return 0;
    const Packing packing{0, 0, id_bits_, id_bits_, position_bits_};
    const unsigned position_bits = position_bits_;
    const u64 index_mask = ~u64{0} >> (64 - position_bits);
    const std::size_t groups = std::size_t{1} << group_bits_;
    const u64* keys = keys_.get();
    threads = numbering_threads(arcs.size(), threads);
    std::vector<std::vector<u64>> lists(threads);
    std::vector<u64> parallel_pairs(threads, 0);
    std::atomic<std::size_t> next_group{0};
    // Each chunk's starts read in order, rather than one line of each
    // chunk's per group.
    std::vector<std::size_t> group_sizes(groups, 0);
    for (const Chunk& chunk : chunks_) {
        for (std::size_t g = 0; g < groups; ++g) group_sizes[g] += chunk.starts[g + 1] - chunk.starts[g];
    }
    run_in_parallel(threads, [&](unsigned t) {
        ListedIndexWriter<A> indices(arcs, position_bits, std::max(arcs.size() / 8, std::size_t{1} << 16));
        std::vector<u64> table;
        std::vector<u64> sorted;
        u64 pairs = 0;
        // A group's keys are those of each chunk in turn: in position order.
        // The runs are short and far apart, too scattered for the hardware
        // to fetch ahead: the run a few chunks on is asked for meanwhile.
        const auto for_each_key = [&](std::size_t g, auto&& visit) {
            const std::size_t count = chunks_.size();
            for (std::size_t c = 0; c < count; ++c) {
                if (c + kRunsAhead < count) {
                    const Chunk& ahead = chunks_[c + kRunsAhead];
                    const char* line = reinterpret_cast<const char*>(keys + ahead.offset + ahead.starts[g]);
                    const char* end =
                        reinterpret_cast<const char*>(keys + ahead.offset + ahead.starts[g + 1]);
                    for (; line < end; line += 64) __builtin_prefetch(line);
                }
                const Chunk& chunk = chunks_[c];
                const u64* first = keys + chunk.offset + chunk.starts[g];
                const u64* last = keys + chunk.offset + chunk.starts[g + 1];
                for (const u64* key = first; key != last; ++key)
                    if (!visit(*key)) return false;
            }
            return true;
        };
        // Each pair's slot holds the pair above the index of its latest arc.
        const auto count_in_table = [&](std::size_t g, std::size_t size) {
            const unsigned table_bits = std::max(4u, static_cast<unsigned>(std::bit_width(2 * size - 1)));
            const u64 slot_mask = (u64{1} << table_bits) - 1;
            table.assign(std::size_t{1} << table_bits, kEmptySlot);
            return for_each_key(g, [&](u64 key) {
                const u64 pair = key >> position_bits;
                u64 slot = (pair * 0x9E3779B97F4A7C15ULL) >> (64 - table_bits);
                for (std::size_t probes = 0; probes < kMaxProbes; ++probes, slot = (slot + 1) & slot_mask) {
                    u64& entry = table[slot];
                    if (entry == kEmptySlot) {
                        entry = pair << position_bits;
                        return true;
                    }
                    if ((entry >> position_bits) == pair) {
                        const u64 index = (++entry) & index_mask;
                        pairs += index == 1;
                        indices.write(key & index_mask, static_cast<i64>(index));
                        return true;
                    }
                }
                return false;
            });
        };
        for (std::size_t g; (g = next_group.fetch_add(1, std::memory_order_relaxed)) < groups;) {
            const std::size_t size = group_sizes[g];
            if (size == 0) continue;
            const std::size_t listed = indices.list().size();
            const u64 pairs_before = pairs;
            if (size <= kMaxTableKeys && count_in_table(g, size)) continue;
            // Start the group again by sorting: the writes made so far are
            // made again with the same values.
            indices.list().resize(listed);
            pairs = pairs_before;
            sorted.clear();
            for_each_key(g, [&](u64 key) {
                sorted.push_back(key);
                return true;
            });
            std::sort(sorted.begin(), sorted.end());
            NoMap map;
            PairWalker<ListedIndexWriter<A>, NoMap> walker(indices, map);
            walk_bucket(sorted.data(), size, packing, walker);
            pairs += walker.parallel_pairs();
        }
        lists[t] = std::move(indices.list());
        parallel_pairs[t] = pairs;
    });
    // Every key is read: the key array takes the listed writes.
    std::size_t count = 0;
    for (const std::vector<u64>& list : lists) {
        std::copy(list.begin(), list.end(), keys_.get() + count);
        count += list.size();
    }
    lists.clear();
    if (count != 0) {
        std::vector<std::size_t> counts;
        apply_deferred(arcs, keys_.get(), count, capacity_, position_bits, counts, threads);
    }
    keys_.reset();
    off_ = true;
    u64 total_pairs = 0;
    for (u64 p : parallel_pairs) total_pairs += p;
    return total_pairs;
}

std::optional<u64> ChunkedPairKeys::number(std::span<Arc> arcs, unsigned threads) {
    return number_arcs(arcs, threads);
}

std::optional<u64> ChunkedPairKeys::number(std::span<Triple> arcs, unsigned threads) {
    return number_arcs(arcs, threads);
}

}  // namespace quendix
