// The loop both file readers share: a file is cut into chunks of whole
// lines (file_chunks.h), each chunk's lines are split (line_reader.h) and
// handed to a per-chunk builder, and the chunks are joined in file order.
// A large regular file is read by all cores; anything else by the calling
// thread alone. Both ways give the same record, and on bad input the same
// failure: that of the first bad line in file order.
//
// A format supplies an Assembler type with
//   Assembler(std::uint64_t size_hint, unsigned threads);
//   using Chunk = ...;  Chunk(Assembler&); void reset();
//       FieldError add_problem / add_node / add_arc(std::span<const std::string_view> fields);
//   void commit(Chunk&);   chunks in file order, one at a time
//   void copy(Chunk&);     after the chunk's commit, alongside other copies
//                          and the parsing of later chunks
//   Result finish(unsigned threads);
// A chunk only reads its assembler's state that earlier commits settled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/cancel.h"
#include "utils/field_parsers.h"
#include "utils/file_chunks.h"
#include "utils/line_reader.h"
#include "utils/outcome.h"
#include "utils/parallel.h"

namespace quendix {

// How a file is read. The defaults use every core on large regular files;
// tests force tiny chunks and several threads on small ones.
struct ReadPlan {
    unsigned threads = 0;  // 0: every core of the machine
    std::size_t chunk_bytes = std::size_t{1} << 20;
    // Smaller files, and files that are not regular, are read by one thread.
    std::uint64_t parallel_from_bytes = std::uint64_t{8} << 20;
};

// The first failure of a read, in file order: an error value's text or an
// exception thrown while reading a line, and the line's 1-based number.
struct ReadFailure {
    std::uint64_t line = 0;
    std::string text;
    std::exception_ptr exception;
};

namespace chunked_read_detail {

// Read size of a stream: a regular file's size when smaller.
std::size_t stream_read_size(const InputFile& file, const ReadPlan& plan);
// Threads for this file: 1 unless it is large and regular.
unsigned threads_for(const InputFile& file, const ReadPlan& plan);

// Chunks one thread may hold, parsed and waiting for their commit: enough
// that a thread ahead of the others seldom waits.
constexpr std::size_t kSlotsPerThread = 3;

template <class Chunk>
FieldError dispatch(Chunk& chunk, char kind, std::span<const std::string_view> fields) {
    switch (kind) {
        case 'p':
            return chunk.add_problem(fields);
        case 'n':
            return chunk.add_node(fields);
        case 'a':
            return chunk.add_arc(fields);
        default:
            return FieldError::none;
    }
}

template <class Assembler>
struct Slot {
    explicit Slot(Assembler& assembler) : chunk(assembler) {}

    enum class State { free, parsing, ready, committed };

    typename Assembler::Chunk chunk;
    ChunkBuffer buffer;
    LineReader lines;
    State state = State::free;
    std::uint64_t line_count = 0;
    std::optional<ReadFailure> failure;  // line numbers within the chunk

    // Parses the lines of `text`, stopping at the first failure.
    void parse(std::string_view text) {
        chunk.reset();
        failure.reset();
        lines.start(text.data(), text.size());
        try {
            for (;;) {
                const LineReader::Step step = lines.next();
                if (step == LineReader::Step::end) break;
                if (step == LineReader::Step::failed) {
                    failure = ReadFailure{lines.line_number(), LineReader::kInvalidUtf8, nullptr};
                    break;
                }
                const FieldError error = dispatch(chunk, lines.kind(), lines.fields());
                if (error != FieldError::none) {
                    failure = ReadFailure{lines.line_number(), field_error_text(error), nullptr};
                    break;
                }
            }
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = ReadFailure{lines.line_number(), {}, std::current_exception()};
        }
        line_count = lines.line_number();
    }
};

template <class Result>
Outcome<Result> fail(ReadFailure failure) {
    if (failure.exception) std::rethrow_exception(failure.exception);
    return ErrorText{std::move(failure.text)};
}

template <class Assembler>
auto read_serially(const InputFile& file, const ReadPlan& plan, const CancelCheck& cancel)
    -> Outcome<decltype(std::declval<Assembler&>().finish(1u))> {
    using Result = decltype(std::declval<Assembler&>().finish(1u));
    Assembler assembler(file.regular_size(), 1);
    Slot<Assembler> slot(assembler);
    StreamChunks stream(file, stream_read_size(file, plan), cancel);
    std::uint64_t lines_before = 0;
    for (;;) {
        std::string_view text;
        const StreamChunks::Step step = stream.next(text);
        if (step == StreamChunks::Step::end) break;
        if (step == StreamChunks::Step::failed)
            return fail<Result>({lines_before + 1, stream.error(), nullptr});
        slot.parse(text);
        if (slot.failure) {
            slot.failure->line += lines_before;
            return fail<Result>(std::move(*slot.failure));
        }
        assembler.commit(slot.chunk);
        assembler.copy(slot.chunk);
        lines_before += slot.line_count;
    }
    return assembler.finish(1);
}

// The chunks of a large regular file, read by `threads` workers. Each
// worker takes the next chunk in file order into one of its own slots,
// parses it, and then commits every parsed chunk whose turn has come,
// whichever worker parsed it; a worker copies its own chunks once they are
// committed. Only the calling thread polls the cancel check; the others
// stop on a shared flag.
template <class Assembler>
class ParallelRead {
public:
    ParallelRead(const InputFile& file, const ReadPlan& plan, unsigned threads, Assembler& assembler)
        : chunks_(file, plan.chunk_bytes),
          threads_(threads),
          assembler_(assembler),
          by_chunk_(chunks_.count(), nullptr) {
        for (std::size_t i = 0; i < threads * kSlotsPerThread; ++i)
            slots_.push_back(std::make_unique<Slot<Assembler>>(assembler));
    }

    // The failure that stopped the read, if any.
    std::optional<ReadFailure> run(const CancelCheck& cancel) {
        run_in_parallel(threads_, [&](unsigned worker) {
            try {
                work(worker, worker == 0 ? &cancel : nullptr);
            } catch (...) {
                stop_all();
                throw;
            }
        });
        return std::move(failure_);
    }

private:
    using SlotT = Slot<Assembler>;
    using State = typename SlotT::State;

    std::span<std::unique_ptr<SlotT>> slots_of(unsigned worker) {
        return std::span(slots_).subspan(worker * kSlotsPerThread, kSlotsPerThread);
    }

    void stop_all() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // Waits for a change; the calling thread polls the cancel check meanwhile.
    void wait(std::unique_lock<std::mutex>& lock, const CancelCheck* cancel) {
        if (cancel == nullptr) {
            changed_.wait(lock);
            return;
        }
        if (changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
            lock.unlock();
            cancel->poll();
            lock.lock();
        }
    }

    // Copies this worker's committed chunks into the record and frees their
    // slots; a free slot, or nullptr.
    SlotT* reclaim(unsigned worker, std::unique_lock<std::mutex>& lock) {
        SlotT* free = nullptr;
        for (std::unique_ptr<SlotT>& slot : slots_of(worker)) {
            if (slot->state == State::committed) {
                lock.unlock();
                assembler_.copy(slot->chunk);
                lock.lock();
                slot->state = State::free;
            }
            if (slot->state == State::free) free = slot.get();
        }
        return free;
    }

    void work(unsigned worker, const CancelCheck* cancel) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (cancel != nullptr) {
                lock.unlock();
                cancel->poll();
                lock.lock();
            }
            SlotT* slot = reclaim(worker, lock);
            if (stopped_) return;
            if (slot == nullptr) {
                wait(lock, cancel);
                continue;
            }
            if (next_chunk_ == chunks_.count()) break;
            const std::size_t k = next_chunk_++;
            slot->state = State::parsing;
            lock.unlock();
            parse(k, *slot);
            lock.lock();
            slot->state = State::ready;
            by_chunk_[k] = slot;
            commit_ready();
        }
        // No chunk left: copy this worker's chunks as their turns come. The
        // calling thread stays until every chunk is committed, to answer the
        // cancel check meanwhile.
        for (;;) {
            reclaim(worker, lock);
            if (stopped_) return;
            bool waiting = cancel != nullptr && turn_ < by_chunk_.size();
            for (std::unique_ptr<SlotT>& slot : slots_of(worker)) waiting |= slot->state != State::free;
            if (!waiting) return;
            wait(lock, cancel);
        }
    }

    void parse(std::size_t k, SlotT& slot) {
        std::string_view text;
        std::string error;
        try {
            if (!chunks_.read(k, slot.buffer, text, error)) {
                slot.failure = ReadFailure{1, std::move(error), nullptr};
                slot.line_count = 0;
                return;
            }
        } catch (...) {
            slot.failure = ReadFailure{1, {}, std::current_exception()};
            slot.line_count = 0;
            return;
        }
        slot.parse(text);
    }

    // Commits the parsed chunks whose turn has come; holds the lock.
    void commit_ready() {
        while (!stopped_ && turn_ < by_chunk_.size() && by_chunk_[turn_] != nullptr) {
            SlotT& slot = *by_chunk_[turn_];
            if (slot.failure) {
                failure_ = std::move(slot.failure);
                failure_->line += lines_before_;
                stopped_ = true;
                break;
            }
            try {
                assembler_.commit(slot.chunk);
            } catch (...) {
                failure_ = ReadFailure{lines_before_ + 1, {}, std::current_exception()};
                stopped_ = true;
                break;
            }
            lines_before_ += slot.line_count;
            slot.state = State::committed;
            by_chunk_[turn_++] = nullptr;
        }
        changed_.notify_all();
    }

    FileChunks chunks_;
    unsigned threads_;
    Assembler& assembler_;
    std::vector<std::unique_ptr<SlotT>> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Everything below is guarded by mutex_.
    std::vector<SlotT*> by_chunk_;  // parsed chunks waiting for their turn
    std::size_t next_chunk_ = 0;
    std::size_t turn_ = 0;
    std::uint64_t lines_before_ = 0;
    bool stopped_ = false;
    std::optional<ReadFailure> failure_;
};

}  // namespace chunked_read_detail

// Reads `path` with an Assembler (see above): its result, or the error
// text of the first open, read, UTF-8 or field error in file order; an
// exception thrown for the first bad line (InternalError, std::bad_alloc)
// is rethrown. `cancel` is polled on the calling thread while the file is
// opened and read, and throws Cancelled when it says stop.
template <class Assembler>
auto read_in_chunks(const std::string& path, const CancelCheck& cancel, const ReadPlan& plan)
    -> Outcome<decltype(std::declval<Assembler&>().finish(1u))> {
    using namespace chunked_read_detail;
    using Result = decltype(std::declval<Assembler&>().finish(1u));
    Outcome<InputFile> opened = InputFile::open(path, cancel);
    if (!opened.ok()) return ErrorText{opened.error()};
    const InputFile& file = opened.value();
    const unsigned threads = threads_for(file, plan);
    if (threads <= 1) return read_serially<Assembler>(file, plan, cancel);
    Assembler assembler(file.regular_size(), threads);
    std::optional<ReadFailure> failure = ParallelRead<Assembler>(file, plan, threads, assembler).run(cancel);
    if (failure) return fail<Result>(std::move(*failure));
    return assembler.finish(threads);
}

}  // namespace quendix
