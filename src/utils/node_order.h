// Node ids in order of first appearance, as both file readers list them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/list_map.h"

namespace quendix {

// Words that start as zero, taken from calloc: the pages of a large
// bitmap cost nothing until they are written.
class ZeroedWords {
public:
    std::size_t size() const { return size_; }
    u64& operator[](std::size_t i) { return words_.get()[i]; }
    const u64& operator[](std::size_t i) const { return words_.get()[i]; }
    // Keeps the words there are; the new ones are zero.
    void resize(std::size_t size);

private:
    struct Free {
        void operator()(u64* words) const { std::free(words); }
    };
    std::unique_ptr<u64[], Free> words_;
    std::size_t size_ = 0;
};

class NodeOrder {
public:
    // Appends `id` to the order unless it is already there.
    void add(i64 id) {
        // Inline for the usual case of an id within the bitmap's reach.
        const u64 word = static_cast<u64>(id) >> 6;
        if (word < dense_.size()) {
            if (mark_dense(static_cast<std::size_t>(word), id)) order_.push_back(id);
            return;
        }
        add_slow(id);
    }
    std::vector<i64> take() { return std::move(order_); }

    // Whether `id` is known to be in the order already. False for ids
    // outside the bitmap even when they are: a quick filter before add().
    // After share(), other threads may call it during add().
    bool seen(i64 id) const {
        const u64 word = static_cast<u64>(id) >> 6;
        if (word >= dense_.size()) return false;
        const std::atomic_ref<u64> bits(const_cast<u64&>(dense_[word]));
        return (bits.load(std::memory_order_relaxed) >> (id & 63)) & 1;
    }

    // Fixes the bitmap's size for ids below `ids_below` (within its
    // limit), so that it never moves and seen() may be called from other
    // threads while ids are added; larger ids go to the hash set. The
    // bitmap costs memory only where ids are marked.
    void share(u64 ids_below);

private:
    // Marks `id`, whose bitmap word exists; true when it was not marked yet.
    // The marks are atomic so that seen() may read them meanwhile.
    bool mark_dense(std::size_t word, i64 id) {
        const u64 bit = u64{1} << (id & 63);
        const std::atomic_ref<u64> bits(dense_[word]);
        const u64 old = bits.load(std::memory_order_relaxed);
        if (old & bit) return false;
        bits.store(old | bit, std::memory_order_relaxed);
        return true;
    }
    void add_slow(i64 id);
    bool insert_sparse(i64 id);
    void grow_sparse();

    std::vector<i64> order_;
    // Small nonnegative ids (the usual 1..N numbering) are marked in a
    // bitmap; all others go to an open-addressing hash set.
    ZeroedWords dense_;
    bool dense_fixed_ = false;
    std::vector<i64> sparse_;
    std::size_t sparse_count_ = 0;
    bool sparse_has_empty_marker_ = false;
};

// For node lines, where a later line for a node replaces an earlier one:
// the positions in `ids` of the last occurrence of each distinct id, in
// ascending id order.
std::vector<std::size_t> latest_per_id(std::span<const i64> ids);

}  // namespace quendix
