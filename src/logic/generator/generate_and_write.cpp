#include "logic/generator/generate_and_write.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "chunked/parallel.h"
#include "chunked/rows_ready.h"
#include "utils/multi_commodity_writer.h"

namespace quendix {

namespace {

// The writer's side: its own thread, told to stop through a flag (the
// caller's cancel check answers only on the calling thread).
class WriterThread {
public:
    WriterThread(const std::string& path, const NetworkRecord& network, const MultiCommodityRecord& record,
                 const ChunkPlan& plan, const RowsReady& ready)
        : path_(path), network_(network), record_(record), plan_(plan), ready_(ready) {}

    // Starts the writer; false when no thread could be had.
    bool start() {
        thread_ = start_thread([this] { run(); });
        return thread_.has_value();
    }

    // The writer on the calling thread, once the record is complete.
    void run_here() { run(); }

    // Waits for the writer, polling `cancel` meanwhile; a cancel stops the
    // writer before it is rethrown.
    void wait(const CancelCheck& cancel) {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            if (done_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
                lock.unlock();
                try {
                    cancel.poll();
                } catch (...) {
                    stop();
                    throw;
                }
                lock.lock();
            }
        }
        lock.unlock();
        join();
    }

    // Stops the writer at its next look and waits for it.
    void stop() {
        stopped_.store(true);
        join();
    }

    // What the writer ended with: its error value or Done; rethrows what it threw.
    Outcome<Done> result() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*written_);
    }

private:
    static bool says_stop(void* self, bool) { return static_cast<WriterThread*>(self)->stopped_.load(); }

    void run() {
        try {
            written_.emplace(write_multi_commodity_file(
                path_, network_, record_, CancelCheck{&WriterThread::says_stop, this}, plan_, &ready_));
        } catch (...) {
            error_ = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

    void join() {
        if (thread_ && thread_->joinable()) thread_->join();
    }

    const std::string& path_;
    const NetworkRecord& network_;
    const MultiCommodityRecord& record_;
    const ChunkPlan& plan_;
    const RowsReady& ready_;
    std::optional<std::thread> thread_;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::optional<Outcome<Done>> written_;
    std::exception_ptr error_;
};

}  // namespace

Outcome<MultiCommodityRecord> generate_and_write(const std::string& path, const NetworkRecord& network,
                                                 const GeneratorSettings& settings, const CancelCheck& cancel,
                                                 const GeneratorWork& work, const ChunkPlan& plan) {
    MultiCommodityRecord record;
    RowsReady ready;
    WriterThread writer(path, network, record, plan, ready);
    const bool beside = writer.start();
    try {
        generate_into(record, network, settings, cancel, work, &ready);
    } catch (...) {
        // `ready` has been told: the writer stops at its next wait.
        writer.stop();
        throw;
    }
    if (beside) {
        writer.wait(cancel);
    } else {
        writer.run_here();
    }
    const Outcome<Done> written = writer.result();
    if (!written.ok()) return written.error_value();
    return Outcome<MultiCommodityRecord>(std::move(record));
}

}  // namespace quendix
