// Work cut into numbered chunks that threads produce in any order and that
// are committed in chunk order: the readers parse chunks of a file and
// join them, the writer formats chunks of lines and writes them.
//
// Each thread owns a few slots. It takes the next chunk into a free slot of
// its own and produces it without a lock; then it commits every produced
// chunk whose turn has come, whichever thread produced it. A committed
// slot goes back to the thread that produced it, which finishes it (the
// readers copy a chunk's arcs into place there, alongside other work) and
// reuses it. Only the calling thread polls the cancel check; the others
// stop on a shared flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "chunked/parallel.h"

namespace quendix {

template <class Slot>
class OrderedWork {
public:
    // Chunks a thread may hold produced and waiting for their turn: enough
    // that a thread ahead of the others seldom waits.
    static constexpr std::size_t kSlotsPerThread = 3;

    // `make_slot()` makes each thread's slots.
    template <class MakeSlot>
    OrderedWork(std::size_t count, unsigned threads, MakeSlot make_slot)
        : threads_(threads), by_chunk_(count, nullptr) {
        for (std::size_t i = 0; i < threads * kSlotsPerThread; ++i)
            slots_.push_back(std::make_unique<Entry>(make_slot));
    }

    // Runs produce(Slot&, k) for every chunk k, commit(Slot&, k) in chunk
    // order (one at a time; false stops all work) and finish(Slot&) after
    // each commit, on the thread that produced the slot. An exception from
    // produce() is rethrown when its chunk's turn comes; one from commit()
    // or finish() stops all work at once. Either ends run() with it, after
    // every thread has stopped.
    template <class Produce, class Commit, class Finish>
    void run(const CancelCheck& cancel, Produce produce, Commit commit, Finish finish) {
        run_in_parallel(threads_, [&](unsigned worker) {
            try {
                work(worker, worker == 0 ? &cancel : nullptr, produce, commit, finish);
            } catch (...) {
                stop_all();
                throw;
            }
        });
    }

private:
    enum class State { free, producing, produced, committed };

    struct Entry {
        template <class MakeSlot>
        explicit Entry(MakeSlot& make_slot) : slot(make_slot()) {}
        Slot slot;
        State state = State::free;
        std::exception_ptr error;
    };

    std::span<std::unique_ptr<Entry>> slots_of(unsigned worker) {
        return std::span(slots_).subspan(worker * kSlotsPerThread, kSlotsPerThread);
    }

    void stop_all() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // Polls the cancel check, on the calling thread only, without the lock.
    static void poll(std::unique_lock<std::mutex>& lock, const CancelCheck* cancel) {
        if (cancel == nullptr) return;
        lock.unlock();
        cancel->poll();
        lock.lock();
    }

    // Waits for a change; the calling thread polls the cancel check meanwhile.
    void wait(std::unique_lock<std::mutex>& lock, const CancelCheck* cancel) {
        if (cancel == nullptr) {
            changed_.wait(lock);
        } else if (changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
            poll(lock, cancel);
        }
    }

    // Finishes this worker's committed slots; a free slot, or nullptr.
    // Returns only after a look at every slot made under the lock without
    // letting go of it: while finish() runs unlocked, another thread may
    // commit a slot already looked at, and its notice would be lost to a
    // worker that then waits for it.
    template <class Finish>
    Entry* reclaim(unsigned worker, std::unique_lock<std::mutex>& lock, Finish& finish) {
        for (;;) {
            Entry* free = nullptr;
            bool unlocked = false;
            for (std::unique_ptr<Entry>& entry : slots_of(worker)) {
                if (entry->state == State::committed) {
                    lock.unlock();
                    finish(entry->slot);
                    lock.lock();
                    entry->state = State::free;
                    unlocked = true;
                }
                if (entry->state == State::free) free = entry.get();
            }
            if (!unlocked) return free;
        }
    }

    template <class Produce, class Commit, class Finish>
    void work(unsigned worker, const CancelCheck* cancel, Produce& produce, Commit& commit, Finish& finish) {
        std::unique_lock lock(mutex_);
        for (;;) {
            poll(lock, cancel);
            Entry* entry = reclaim(worker, lock, finish);
            if (stopped_) return;
            if (entry == nullptr) {
                wait(lock, cancel);
                continue;
            }
            if (next_chunk_ == by_chunk_.size()) break;
            const std::size_t k = next_chunk_++;
            entry->state = State::producing;
            lock.unlock();
            try {
                produce(entry->slot, k);
            } catch (...) {
                entry->error = std::current_exception();
            }
            lock.lock();
            entry->state = State::produced;
            by_chunk_[k] = entry;
            commit_ready(commit);
        }
        // No chunk left: finish this worker's slots as their turns come. The
        // calling thread stays until every chunk is committed, to answer the
        // cancel check meanwhile.
        for (;;) {
            reclaim(worker, lock, finish);
            if (stopped_) return;
            bool waiting = cancel != nullptr && turn_ < by_chunk_.size();
            for (std::unique_ptr<Entry>& entry : slots_of(worker)) waiting |= entry->state != State::free;
            if (!waiting) return;
            wait(lock, cancel);
        }
    }

    // Commits the produced chunks whose turn has come; holds the lock.
    template <class Commit>
    void commit_ready(Commit& commit) {
        while (!stopped_ && turn_ < by_chunk_.size() && by_chunk_[turn_] != nullptr) {
            Entry& entry = *by_chunk_[turn_];
            if (entry.error) std::rethrow_exception(std::exchange(entry.error, nullptr));
            if (!commit(entry.slot, turn_)) {
                stopped_ = true;
                break;
            }
            entry.state = State::committed;
            by_chunk_[turn_++] = nullptr;
        }
        changed_.notify_all();
    }

    unsigned threads_;
    std::vector<std::unique_ptr<Entry>> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the produced chunks waiting for their turn, and
    // where the work stands.
    std::vector<Entry*> by_chunk_;
    std::size_t next_chunk_ = 0;
    std::size_t turn_ = 0;
    bool stopped_ = false;
};

}  // namespace quendix
