/*
 * Collects distinct node ids in order of first appearance. Ids that miss the inline bitmap check
 * land in the slow path, which either grows the bitmap or falls back to a linear-probing hash set;
 * whichever one newly records the id lets it be appended to the order. A separate function finds
 * the last position of each id by sorting positions.
 */
#include "utils/node_order.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace quendix {

namespace {

// Ids below this use the bitmap: at most 8 MiB of bits.
constexpr u64 kDenseLimit = u64{1} << 26;
// Marks a free slot, so this one id can't be stored in the table and is tracked by a flag instead.
constexpr i64 kEmpty = std::numeric_limits<i64>::min();

std::size_t slot_of(i64 id, std::size_t mask) {
    u64 h = static_cast<u64>(id) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & mask;
}

constexpr std::size_t kMaxDenseWords = kDenseLimit / 64;

}  // namespace

// Growing moves the words to a new block, so no other thread may be reading them meanwhile; a
// request that isn't larger changes nothing.
void ZeroedWords::resize(std::size_t size) {
    if (size <= size_) return;
    std::unique_ptr<u64[], Free> grown(static_cast<u64*>(std::calloc(size, sizeof(u64))));
    if (grown == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(grown.get(), words_.get(), size_ * sizeof(u64));
    words_ = std::move(grown);
    size_ = size;
}

void NodeOrder::share(u64 ids_below) {
    // For example, 1000 gives 1000 / 64 + 1 = 16 words, which cover ids 0 to 1023.
    dense_.resize(static_cast<std::size_t>(std::min<u64>(kMaxDenseWords, ids_below / 64 + 1)));
    dense_fixed_ = true;
}

void NodeOrder::add_slow(i64 id) {
    if (id >= 0 && static_cast<u64>(id) < kDenseLimit && !dense_fixed_) {
        const std::size_t word = static_cast<std::size_t>(id) >> 6;
        // Never past the limit: the inline check in add() takes any id whose
        // word exists as dense.
        if (word >= dense_.size())
            dense_.resize(std::min(std::max(word + 1, dense_.size() * 2), kMaxDenseWords));
        if (mark_dense(word, id)) order_.push_back(id);
        return;
    }
    if (insert_sparse(id)) order_.push_back(id);
}

// True when `id` was not in the set before.
bool NodeOrder::insert_sparse(i64 id) {
    if (id == kEmpty) {
        if (sparse_has_empty_marker_) return false;
        sparse_has_empty_marker_ = true;
        return true;
    }
    // Keeps the table at most half full, so the probe below always meets a free slot: the 33rd id
    // grows 64 slots to 128.
    if (2 * (sparse_count_ + 1) > sparse_.size()) grow_sparse();
    const std::size_t mask = sparse_.size() - 1;
    for (std::size_t slot = slot_of(id, mask);; slot = (slot + 1) & mask) {
        if (sparse_[slot] == id) return false;
        if (sparse_[slot] == kEmpty) {
            sparse_[slot] = id;
            ++sparse_count_;
            return true;
        }
    }
}

void NodeOrder::grow_sparse() {
    // Sizes stay powers of two, as masking with size - 1 requires.
    std::vector<i64> old(std::max<std::size_t>(64, sparse_.size() * 2), kEmpty);
    old.swap(sparse_);
    const std::size_t mask = sparse_.size() - 1;
    for (i64 id : old) {
        if (id == kEmpty) continue;
        std::size_t slot = slot_of(id, mask);
        while (sparse_[slot] != kEmpty) slot = (slot + 1) & mask;
        sparse_[slot] = id;
    }
}

std::vector<std::size_t> latest_per_id(std::span<const i64> ids) {
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool strictly_ascending =
        std::adjacent_find(ids.begin(), ids.end(), [](i64 a, i64 b) { return a >= b; }) == ids.end();
    if (strictly_ascending) return order;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ids[a] != ids[b] ? ids[a] < ids[b] : a < b; });
    std::vector<std::size_t> latest;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Equal ids sort by position, so the last of each run is the latest: ids 5, 3, 5 give
        // positions 1, 2.
        if (i + 1 == order.size() || ids[order[i + 1]] != ids[order[i]]) latest.push_back(order[i]);
    }
    return latest;
}

}  // namespace quendix
