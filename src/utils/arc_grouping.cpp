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
#include "utils/pair_walk.h"

namespace quendix {

namespace {

using namespace pair_walk;

// Fewer arcs than this per thread are not worth another thread.
constexpr std::size_t kArcsPerThread = std::size_t{1} << 16;

// ---------------------------------------------------------------------------
// The index writers and map builders a PairWalker (pair_walk.h) passes the
// arcs of each pair on to.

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

std::vector<Triple> numbered_arcs(const MultiCommodityRecord& record) {
    std::vector<Triple> triples(record.arcs.size());
    for (std::size_t p = 0; p < triples.size(); ++p)
        triples[p] = Triple{record.arcs[p].tail, record.arcs[p].head, 0};
    number_parallel_arcs(std::span<Triple>(triples), spread_of(std::span<const Triple>(triples)));
    return triples;
}

}  // namespace quendix
