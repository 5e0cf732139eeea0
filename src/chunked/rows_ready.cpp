/*
 * Tracks which blocks are filled and lets a reader wait for a gapless run of rows from the start.
 * Fillers mark blocks under the mutex, prefix_ advances over finished ones, and waiters recheck
 * their condition on each wake-up.
 */
#include "chunked/rows_ready.h"

#include <algorithm>
#include <chrono>

namespace quendix {

void RowsReady::start(std::size_t rows, std::size_t rows_per_block) {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    rows_per_block_ = std::max<std::size_t>(1, rows_per_block);
    // Rounds up: 10 rows in blocks of 4 need 3 blocks.
    done_.assign(rows / rows_per_block_ + (rows % rows_per_block_ != 0 ? 1 : 0), false);
    prefix_ = 0;
    started_ = true;
    changed_.notify_all();
}

void RowsReady::head_done() {
    std::lock_guard lock(mutex_);
    head_ = true;
    changed_.notify_all();
}

void RowsReady::block_done(std::size_t block) {
    std::lock_guard lock(mutex_);
    done_[block] = true;
    // Blocks are taken in order, so the prefix mostly moves by the block
    // just done; a reader is woken only when it moved.
    const std::size_t before = prefix_;
    while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
    if (prefix_ != before) changed_.notify_all();
}

void RowsReady::fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
}

template <class Done>
bool RowsReady::wait_until(Done done, const CancelCheck& cancel) const {
    std::unique_lock lock(mutex_);
    // Failure is tested first, so a wait returns false even if its rows are ready.
    while (!failed_ && !done()) {
        if (changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
            // Polling without the lock keeps fillers from being held up.
            lock.unlock();
            cancel.poll();
            lock.lock();
        }
    }
    return !failed_;
}

bool RowsReady::wait_head(const CancelCheck& cancel) const {
    return wait_until([&] { return started_ && head_; }, cancel);
}

bool RowsReady::wait_rows(std::size_t end, const CancelCheck& cancel) const {
    // The cap allows for a short last block: 3 blocks of 4 would claim 12 rows where 10 exist. An
    // end above rows_ is never reached.
    return wait_until([&] { return started_ && std::min(rows_, prefix_ * rows_per_block_) >= end; }, cancel);
}

}  // namespace quendix
