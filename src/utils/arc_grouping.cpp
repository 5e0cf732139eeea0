#include "utils/arc_grouping.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/populate_pages.h"
#include "chunked/parallel.h"

namespace quendix {

namespace {

constexpr unsigned kMaxDigitBits = 11;
// Fewer arcs than this per thread are not worth another thread.
constexpr std::size_t kArcsPerThread = std::size_t{1} << 16;

// Stable LSD radix sort of `size` keys on bits [low, high), in as few
// passes of at most kMaxDigitBits bits as the width allows, ping-ponging
// between `keys` and `buffer` (as large); returns whichever holds the
// result.
u64* radix_sort(u64* keys, u64* buffer, std::size_t size, unsigned low, unsigned high,
                std::vector<std::size_t>& counts) {
    if (high <= low || size < 2) return keys;
    const unsigned passes = (high - low + kMaxDigitBits - 1) / kMaxDigitBits;
    const unsigned digit_bits = (high - low + passes - 1) / passes;
    const std::size_t digits = std::size_t{1} << digit_bits;
    const u64 digit_mask = digits - 1;
    counts.assign(passes * digits, 0);
    for (std::size_t i = 0; i < size; ++i) {
        for (unsigned pass = 0; pass < passes; ++pass)
            ++counts[pass * digits + ((keys[i] >> (low + pass * digit_bits)) & digit_mask)];
    }
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = low + pass * digit_bits;
        std::size_t* count = counts.data() + pass * digits;
        // A digit shared by every key moves nothing.
        if (count[(keys[0] >> shift) & digit_mask] == size) continue;
        std::size_t sum = 0;
        for (std::size_t d = 0; d < digits; ++d) sum += std::exchange(count[d], sum);
        for (std::size_t i = 0; i < size; ++i) buffer[count[(keys[i] >> shift) & digit_mask]++] = keys[i];
        std::swap(keys, buffer);
    }
    return keys;
}

// Applies `count` deferred index writes, (position << position_bits) |
// index each, in position order: `entries` is sorted in place, with the
// rest of its area of `area_size` slots as the sort's buffer when it has
// room. `threads` share the writes.
template <class A>
void apply_deferred(std::span<A> arcs, u64* entries, std::size_t count, std::size_t area_size,
                    unsigned position_bits, std::vector<std::size_t>& counts, unsigned threads) {
    if (2 * count <= area_size) {
        entries = radix_sort(entries, entries + count, count, position_bits, 2 * position_bits, counts);
    } else {
        std::sort(entries, entries + count);
    }
    const u64 index_mask = ~u64{0} >> (64 - position_bits);
    run_in_parallel(threads, [&](unsigned t) {
        for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i)
            arcs[entries[i] >> position_bits].index = static_cast<i64>(entries[i] & index_mask);
    });
}

// ---------------------------------------------------------------------------
// What is done with the arcs of each pair. The sorters below hand every
// pair's arcs, pairs ascending and positions ascending within a pair, to a
// PairWalker, which numbers them and passes them on to an index writer and
// a map builder (either of which may do nothing).

// Writes the index of every arc after the first of its pair (the first
// keeps the 0 it was built with).
template <class A>
class IndexWriter {
public:
    explicit IndexWriter(std::span<A> arcs) : arcs_(arcs) {}

    void write(u64 position, i64 index) {
        if (deferred_ == nullptr) {
            arcs_[position].index = index;
        } else {
            deferred_[deferred_count_++] = (position << position_bits_) | static_cast<u64>(index);
        }
    }

    // From now on, collects the writes in `area` (of `area_size` slots) and
    // applies them in position order in flush(): for arcs met in pair
    // order, a write scattered over the arc list costs a cache miss each,
    // far more than sorting the few later arcs. The caller guarantees that
    // the i-th write finds area[i] free. Declined when a position and an
    // index do not fit in 64 bits together.
    void defer_into(u64* area, std::size_t area_size, unsigned position_bits) {
        if (2 * position_bits > 64) return;
        deferred_ = area;
        area_size_ = area_size;
        position_bits_ = position_bits;
    }

    void flush(std::vector<std::size_t>& counts) {
        if (deferred_ == nullptr) return;
        u64* const entries = deferred_;
        const std::size_t count = end_deferral();
        apply_deferred(arcs_, entries, count, area_size_, position_bits_, counts, 1);
    }

    // Stops collecting; the number of writes collected, which the caller
    // applies.
    std::size_t end_deferral() {
        deferred_ = nullptr;
        return std::exchange(deferred_count_, 0);
    }

private:
    std::span<A> arcs_;
    u64* deferred_ = nullptr;
    std::size_t deferred_count_ = 0;
    std::size_t area_size_ = 0;
    unsigned position_bits_ = 0;
};

struct NoIndices {
    void write(u64, i64) {}
    void defer_into(u64*, std::size_t, unsigned) {}
    void flush(std::vector<std::size_t>&) {}
};

// Builds the (tail, head) -> positions map.
class MapBuilder {
public:
    // Reserved for the worst case (every pair distinct); pages that are
    // never written are never touched, and finish() trims a large excess.
    explicit MapBuilder(std::size_t arcs) {
        map_.pairs.reserve(arcs);
        map_.offsets.reserve(arcs + 1);
        map_.positions.reserve(arcs);
    }
    void first(Pair pair, u64 position) {
        map_.pairs.push_back(pair);
        map_.positions.push_back(position);
    }
    void later(u64 position) { map_.positions.push_back(position); }
    void end_pair() { map_.offsets.push_back(map_.positions.size()); }

    ArcIndexMap finish() && {
        if (map_.pairs.size() < map_.pairs.capacity() / 2) {
            map_.pairs.shrink_to_fit();
            map_.offsets.shrink_to_fit();
        }
        return std::move(map_);
    }

private:
    ArcIndexMap map_;
};

struct NoMap {
    void first(Pair, u64) {}
    void later(u64) {}
    void end_pair() {}
};

// The one place where arcs are numbered within their pair: a run of arcs
// sorted by (tail, head, position) is cut into pairs.
template <class Indices, class Map>
class PairWalker {
public:
    PairWalker(Indices& indices, Map& map) : indices_(indices), map_(map) {}

    // `same_pair(i)`: whether arc i of the run has the pair of arc i - 1;
    // `pair_at(i)` and `position_at(i)`: its pair and position. Comparing
    // neighbours, rather than cutting the run by tail first, keeps the one
    // branch per arc predictable: most arcs start a pair of their own.
    template <class SamePair, class PairAt, class PositionAt>
    void add_run(std::size_t count, SamePair same_pair, PairAt pair_at, PositionAt position_at) {
        i64 index = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const u64 position = position_at(i);
            if (i != 0 && same_pair(i)) {
                ++index;
                indices_.write(position, index);
                map_.later(position);
                if (index == 1) ++parallel_pairs_;
            } else {
                if (i != 0) map_.end_pair();
                index = 0;
                map_.first(pair_at(i), position);
            }
        }
        if (count != 0) map_.end_pair();
    }

    Indices& indices() { return indices_; }
    u64 parallel_pairs() const { return parallel_pairs_; }

private:
    Indices& indices_;
    Map& map_;
    u64 parallel_pairs_ = 0;
};

// ---------------------------------------------------------------------------
// Sorters: each brings the arcs into (tail, head, position) order in its own
// way and hands them to the walker in sorted runs.

// Sorts the few arcs of one tail. Short runs take a plain insertion sort:
// std::sort's own moves each element with a library call here.
template <class T, class Less>
void sort_run(T* first, T* last, Less less) {
    if (last - first > 32) {
        std::sort(first, last, less);
        return;
    }
    for (T* i = first + 1; i < last; ++i) {
        const T value = *i;
        T* j = i;
        for (; j > first && less(value, *(j - 1)); --j) *j = *(j - 1);
        *j = value;
    }
}

struct HeadAt {
    i64 head;
    u64 position;
};

// Arcs listed tail by tail (as most generators write them): each run of
// one tail is sorted in place, in a single pass and without per-arc
// scratch.
template <class A, class Walker>
void walk_tail_runs(std::span<const A> arcs, Walker& walker) {
    std::vector<HeadAt> run;
    const std::size_t n = arcs.size();
    for (std::size_t p = 0; p < n;) {
        const i64 tail = arcs[p].tail;
        run.clear();
        for (; p < n && arcs[p].tail == tail; ++p) run.push_back(HeadAt{arcs[p].head, p});
        // Positions are unique, so ordering by (head, position) is the
        // stable order by head.
        sort_run(run.data(), run.data() + run.size(), [](const HeadAt& a, const HeadAt& b) {
            return a.head != b.head ? a.head < b.head : a.position < b.position;
        });
        walker.add_run(
            run.size(), [&](std::size_t i) { return run[i].head == run[i - 1].head; },
            [&](std::size_t i) {
                return Pair{tail, run[i].head};
            },
            [&](std::size_t i) { return run[i].position; });
    }
}

// (tail, head, position) packed into one 64-bit key whose order is theirs:
// tail and head as offsets from their minima, above the position.
struct Packing {
    i64 min_tail, min_head;
    unsigned tail_bits, head_bits, position_bits;

    unsigned tail_shift() const { return head_bits + position_bits; }
    u64 tail_offset(i64 tail) const { return static_cast<u64>(tail) - static_cast<u64>(min_tail); }
    u64 key(i64 tail, i64 head, u64 position) const {
        const u64 head_offset = static_cast<u64>(head) - static_cast<u64>(min_head);
        return (tail_offset(tail) << tail_shift()) | (head_offset << position_bits) | position;
    }
    i64 tail_of(u64 key) const {
        return static_cast<i64>(static_cast<u64>(min_tail) + (key >> tail_shift()));
    }
    i64 head_of(u64 key) const {
        const u64 head_mask = head_bits == 0 ? 0 : ~u64{0} >> (64 - head_bits);
        return static_cast<i64>(static_cast<u64>(min_head) + ((key >> position_bits) & head_mask));
    }
    u64 position_of(u64 key) const { return key & (~u64{0} >> (64 - position_bits)); }
};

// The packing of these arcs, when their ranges fit in 63 bits (so that every
// shift stays below the word size).
std::optional<Packing> packing_for(const ArcSpread& spread, std::size_t n) {
    const auto bits_of = [](i64 min, i64 max) {
        return static_cast<unsigned>(std::bit_width(static_cast<u64>(max) - static_cast<u64>(min)));
    };
    const Packing packing{spread.min_tail, spread.min_head, bits_of(spread.min_tail, spread.max_tail),
                          bits_of(spread.min_head, spread.max_head),
                          std::max(1u, static_cast<unsigned>(std::bit_width(n - 1)))};
    if (packing.tail_bits + packing.head_bits + packing.position_bits > 63) return std::nullopt;
    return packing;
}

// About 2^kBucketKeysBits keys to a bucket on average, sorted within the
// second-level cache; at most 2^kMaxBucketBits buckets, few enough write
// streams for the scatter to stay within the caches and the TLB.
constexpr unsigned kBucketKeysBits = 13;
constexpr unsigned kMaxBucketBits = 10;

// Tails and heads within ranges small enough that (tail, head, position)
// packs into one word, the usual 1..N numbering included, listed in any
// order. The packed keys, the only per-arc scratch, are scattered into
// buckets by their top tail bits (one pass over the arcs to count, one to
// scatter, both reading memory in order); each bucket, in position order
// after the scatter, is then sorted in cache by a stable radix sort on its
// remaining tail bits and its head bits, which keeps the position order of
// the arcs of a pair without comparing positions.
struct BucketedKeys {
    std::unique_ptr<u64[]> keys;
    // Bucket b is keys[starts[b], starts[b + 1]).
    std::vector<std::size_t> starts;
    std::size_t largest = 0;
    // Tail bits below the bucket number.
    unsigned inner_bits = 0;

    std::size_t count() const { return starts.size() - 1; }
};

// The first arc of stretch t of n arcs cut into `threads` stretches.
std::size_t stretch_start(std::size_t n, unsigned t, unsigned threads) {
    return n / threads * t + n % threads * t / threads;
}

// Each of `threads` threads counts and scatters one stretch of the arcs;
// within every bucket, a stretch's keys follow those of the stretches
// before it, so buckets stay in position order.
template <class A>
BucketedKeys bucket_keys(std::span<const A> arcs, const Packing& packing, unsigned threads) {
    const std::size_t n = arcs.size();
    const unsigned wanted_bits =
        std::max(static_cast<unsigned>(std::bit_width(n)), kBucketKeysBits) - kBucketKeysBits;
    const unsigned bucket_bits = std::min({packing.tail_bits, wanted_bits, kMaxBucketBits});
    BucketedKeys result;
    result.inner_bits = packing.tail_bits - bucket_bits;
    const std::size_t buckets = std::size_t{1} << bucket_bits;
    const auto bucket_of = [&](i64 tail) { return packing.tail_offset(tail) >> result.inner_bits; };

    std::vector<std::vector<std::size_t>> next(threads, std::vector<std::size_t>(buckets, 0));
    run_in_parallel(threads, [&](unsigned t) {
        std::vector<std::size_t>& count = next[t];
        for (std::size_t p = stretch_start(n, t, threads); p < stretch_start(n, t + 1, threads); ++p)
            ++count[bucket_of(arcs[p].tail)];
    });
    result.starts.assign(buckets + 1, n);
    std::size_t running = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        result.starts[b] = running;
        for (std::vector<std::size_t>& count : next) running += std::exchange(count[b], running);
        result.largest = std::max(result.largest, running - result.starts[b]);
    }
    // Every key is written before it is read: no zeroing pass.
    result.keys = std::make_unique_for_overwrite<u64[]>(n);
    run_in_parallel(threads, [&](unsigned t) {
        std::vector<std::size_t>& slot = next[t];
        u64* keys = result.keys.get();
        for (std::size_t p = stretch_start(n, t, threads); p < stretch_start(n, t + 1, threads); ++p) {
            const A& arc = arcs[p];
            keys[slot[bucket_of(arc.tail)]++] = packing.key(arc.tail, arc.head, p);
        }
    });
    return result;
}

// Buckets up to this many keys are radix sorted through a buffer of their
// size; a larger one (very many arcs on few tails) is sorted in place, so
// that the buffer stays small whatever the input.
constexpr std::size_t kMaxRadixKeys = std::size_t{1} << 16;

// Sorts bucket b; returns where the sorted keys are (the bucket or the
// buffer).
u64* sort_bucket(BucketedKeys& b, std::size_t k, const Packing& packing, std::vector<u64>& buffer,
                 std::vector<std::size_t>& counts) {
    u64* bucket = b.keys.get() + b.starts[k];
    const std::size_t size = b.starts[k + 1] - b.starts[k];
    if (size > kMaxRadixKeys) {
        std::sort(bucket, bucket + size);
        return bucket;
    }
    return radix_sort(bucket, buffer.data(), size, packing.position_bits, packing.tail_shift() + b.inner_bits,
                      counts);
}

template <class Walker>
void walk_bucket(const u64* sorted, std::size_t size, const Packing& packing, Walker& walker) {
    const unsigned pair_shift = packing.position_bits;
    walker.add_run(
        size, [&](std::size_t i) { return (sorted[i] >> pair_shift) == (sorted[i - 1] >> pair_shift); },
        [&](std::size_t i) {
            return Pair{packing.tail_of(sorted[i]), packing.head_of(sorted[i])};
        },
        [&](std::size_t i) { return packing.position_of(sorted[i]); });
}

template <class A, class Walker>
void walk_by_buckets(std::span<const A> arcs, const Packing& packing, Walker& walker) {
    BucketedKeys b = bucket_keys(arcs, packing, 1);
    std::vector<u64> buffer(std::min(b.largest, kMaxRadixKeys));
    std::vector<std::size_t> counts;
    // The i-th later arc is met after at least i + 1 keys have been read
    // (the first arc of its pair comes before it), so the keys' slots can
    // take the deferred index writes.
    walker.indices().defer_into(b.keys.get(), arcs.size(), packing.position_bits);
    for (std::size_t k = 0; k < b.count(); ++k) {
        const std::size_t size = b.starts[k + 1] - b.starts[k];
        if (size != 0) walk_bucket(sort_bucket(b, k, packing, buffer, counts), size, packing, walker);
    }
    walker.indices().flush(counts);
}

// The same numbering on several threads: each takes the next bucket not
// taken yet, and keeps its deferred index writes in the bucket's own slots
// (by the same argument as above, within the bucket); the writes are then
// gathered, sorted by position and applied.
template <class A>
u64 number_by_buckets(std::span<A> arcs, const Packing& packing, unsigned threads) {
    BucketedKeys b = bucket_keys(std::span<const A>(arcs), packing, threads);
    std::vector<std::size_t> deferred(b.count(), 0);
    std::vector<u64> parallel_pairs(threads, 0);
    std::atomic<std::size_t> next_bucket{0};
    run_in_parallel(threads, [&](unsigned t) {
        std::vector<u64> buffer(std::min(b.largest, kMaxRadixKeys));
        std::vector<std::size_t> counts;
        IndexWriter<A> indices(arcs);
        NoMap map;
        PairWalker<IndexWriter<A>, NoMap> walker(indices, map);
        for (std::size_t k; (k = next_bucket.fetch_add(1, std::memory_order_relaxed)) < b.count();) {
            u64* bucket = b.keys.get() + b.starts[k];
            const std::size_t size = b.starts[k + 1] - b.starts[k];
            if (size == 0) continue;
            const u64* sorted = sort_bucket(b, k, packing, buffer, counts);
            indices.defer_into(bucket, size, packing.position_bits);
            walk_bucket(sorted, size, packing, walker);
            deferred[k] = indices.end_deferral();
        }
        parallel_pairs[t] = walker.parallel_pairs();
    });
    // Each bucket's writes move to the front, after those of the buckets
    // before it; a bucket holds at least as many keys as writes, so no
    // move overwrites writes not yet moved.
    std::size_t count = 0;
    for (std::size_t k = 0; k < b.count(); ++k) {
        std::memmove(b.keys.get() + count, b.keys.get() + b.starts[k], deferred[k] * sizeof(u64));
        count += deferred[k];
    }
    if (count != 0) {
        std::vector<std::size_t> counts;
        apply_deferred(arcs, b.keys.get(), count, arcs.size(), packing.position_bits, counts, threads);
    }
    u64 total = 0;
    for (u64 pairs : parallel_pairs) total += pairs;
    return total;
}

// Arcs listed tail by tail, on several threads: the list is cut between
// tails into one stretch per thread.
template <class A>
u64 number_tail_runs(std::span<A> arcs, unsigned threads) {
    const std::size_t n = arcs.size();
    std::vector<std::size_t> cuts(threads + 1, n);
    cuts[0] = 0;
    for (unsigned t = 1; t < threads; ++t) {
        std::size_t c = std::max(stretch_start(n, t, threads), cuts[t - 1]);
        while (c > 0 && c < n && arcs[c].tail == arcs[c - 1].tail) ++c;
        cuts[t] = c;
    }
    std::vector<u64> parallel_pairs(threads, 0);
    run_in_parallel(threads, [&](unsigned t) {
        const std::span<A> stretch = arcs.subspan(cuts[t], cuts[t + 1] - cuts[t]);
        IndexWriter<A> indices(stretch);
        NoMap map;
        PairWalker<IndexWriter<A>, NoMap> walker(indices, map);
        walk_tail_runs(std::span<const A>(stretch), walker);
        parallel_pairs[t] = walker.parallel_pairs();
    });
    u64 total = 0;
    for (u64 pairs : parallel_pairs) total += pairs;
    return total;
}

// Any other spread of tails: one comparison sort of the whole arc list.
template <class A, class Walker>
void walk_by_sorting(std::span<const A> arcs, Walker& walker) {
    const std::size_t n = arcs.size();
    struct Key {
        i64 tail, head;
        u64 position;
    };
    std::vector<Key> keys(n);
    for (std::size_t p = 0; p < n; ++p) keys[p] = Key{arcs[p].tail, arcs[p].head, p};
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.tail != b.tail) return a.tail < b.tail;
        if (a.head != b.head) return a.head < b.head;
        return a.position < b.position;
    });
    walker.add_run(
        n,
        [&](std::size_t i) { return keys[i].tail == keys[i - 1].tail && keys[i].head == keys[i - 1].head; },
        [&](std::size_t i) {
            return Pair{keys[i].tail, keys[i].head};
        },
        [&](std::size_t i) { return keys[i].position; });
}

// Hands the arcs' pairs to the walker; returns the number of pairs with two
// or more arcs.
template <class A, class Indices, class Map>
u64 walk_pairs(std::span<const A> arcs, const ArcSpread& spread, Indices& indices, Map& map) {
    PairWalker<Indices, Map> walker(indices, map);
    if (arcs.empty()) return 0;
    if (spread.tails_ascending) {
        walk_tail_runs(arcs, walker);
    } else if (const std::optional<Packing> packing = packing_for(spread, arcs.size())) {
        walk_by_buckets(arcs, *packing, walker);
    } else {
        walk_by_sorting(arcs, walker);
    }
    return walker.parallel_pairs();
}

template <class A>
ArcSpread spread_of(std::span<const A> arcs) {
    ArcSpread spread;
    for (const A& arc : arcs) spread.add(arc.tail, arc.head);
    return spread;
}

template <class A>
ArcIndexMap map_of(std::span<const A> arcs) {
    NoIndices indices;
    MapBuilder map(arcs.size());
    walk_pairs(arcs, spread_of(arcs), indices, map);
    return std::move(map).finish();
}

}  // namespace

namespace {

template <class A>
u64 number_on_threads(std::span<A> arcs, const ArcSpread& spread, unsigned threads) {
    if (arcs.empty()) return 0;
    if (threads > 1 && spread.tails_ascending) return number_tail_runs(arcs, threads);
    if (threads > 1) {
        if (const std::optional<Packing> packing = packing_for(spread, arcs.size()))
            return number_by_buckets(arcs, *packing, threads);
    }
    IndexWriter<A> indices(arcs);
    NoMap map;
    return walk_pairs(std::span<const A>(arcs), spread, indices, map);
}

}  // namespace

namespace {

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

unsigned numbering_threads(std::size_t arcs, unsigned available) {
    return static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(available, arcs / kArcsPerThread)));
}

u64 number_parallel_arcs(std::span<Arc> arcs, const ArcSpread& spread, unsigned threads) {
    return number_on_threads(arcs, spread, threads);
}

u64 number_parallel_arcs(std::span<Triple> arcs, const ArcSpread& spread, unsigned threads) {
    return number_on_threads(arcs, spread, threads);
}

ArcGrouping group_arcs(std::span<Triple> arcs, const ArcSpread& spread) {
    IndexWriter<Triple> indices(arcs);
    MapBuilder map(arcs.size());
    const u64 parallel_pairs = walk_pairs(std::span<const Triple>(arcs), spread, indices, map);
    return ArcGrouping{std::move(map).finish(), parallel_pairs};
}

ArcIndexMap arc_index_map(std::span<const Arc> arcs) { return map_of(arcs); }

ArcIndexMap arc_index_map(std::span<const Triple> arcs) { return map_of(arcs); }

}  // namespace quendix
