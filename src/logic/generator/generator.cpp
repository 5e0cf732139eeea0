// The multi-commodity data generator: the supply split, then per arc and
// commodity a cost and a capacity, then the optional capacity zeroing.
//
// The split and the arc tables draw from streams of their own, so they are
// made side by side: the calling thread splits while the other threads
// start on the arcs, then joins them.
#include "logic/generator/generator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "base/internal_error.h"
#include "base/memory_budget.h"
#include "chunked/parallel.h"
#include "chunked/rows_ready.h"
#include "logic/generator/arc_expansion.h"
#include "logic/generator/splits.h"

namespace quendix {

namespace {

// Tables smaller than this are filled on the calling thread alone: starting
// a thread would cost more than it saves.
constexpr std::size_t kParallelFromValues = std::size_t{1} << 18;

// Blocks counted per task before the tables are filled.
constexpr std::size_t kBlocksPerCountTask = 64;

void check_method(SplitMethod method) {
    switch (method) {
        case SplitMethod::spread:
        case SplitMethod::uniform:
        case SplitMethod::beta_binomial:
            return;
    }
    throw InternalError("Unknown partitioning method: " + std::to_string(method_number(method)));
}

Partition split_by_method(const SupplyMap& supplies, const GeneratorSettings& settings,
                          const CancelCheck& cancel) {
    switch (settings.method) {
        case SplitMethod::spread:
            return split_spread(supplies, settings.num_commodities, settings.seed, cancel);
        case SplitMethod::uniform:
            return split_uniform(supplies, settings.num_commodities, cancel);
        case SplitMethod::beta_binomial:
            return split_beta_binomial(supplies, settings.num_commodities, settings.concentration_param,
                                       settings.seed, cancel);
    }
    throw InternalError("Unknown partitioning method: " + std::to_string(method_number(settings.method)));
}

// The partition's rows: the uniform split keeps a row of zeros for a node
// without supply, the others leave such nodes out.
u64 partition_rows(const SupplyMap& supplies, SplitMethod method) {
    if (method == SplitMethod::uniform) return supplies.size();
    return static_cast<u64>(
        std::count_if(supplies.begin(), supplies.end(), [](const auto& e) { return e.second != 0; }));
}

std::string gibibytes(long double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1Lf GiB", bytes / (1024.0L * 1024.0L * 1024.0L));
    return text;
}

// Refuses a K whose record could never fit before anything is allocated.
// The record stands for K costs and K capacities per arc even where it
// keeps one (a K x arcs beyond memory could never be listed), and for the
// K amounts of every partition row. Exact in long double up to 2^64.
void refuse_beyond_memory(const NetworkRecord& network, const GeneratorSettings& settings) {
    const long double k = static_cast<long double>(settings.num_commodities);
    const long double arcs = static_cast<long double>(network.edges.size());
    const u64 rows = partition_rows(network.supplies, settings.method);
    const long double need = k * (arcs * 2 * sizeof(i64) + static_cast<long double>(rows) * sizeof(i64)) +
                             arcs * (sizeof(Pair) + sizeof(i64));
    const u64 budget = memory_budget_bytes();
    if (need <= static_cast<long double>(budget)) return;
    throw MemoryRefused("K = " + std::to_string(settings.num_commodities) + " commodities over " +
                        std::to_string(network.edges.size()) + " arcs and a partition of " +
                        std::to_string(rows) + " nodes need " + gibibytes(need) + "; this machine has " +
                        gibibytes(static_cast<long double>(budget)));
}

unsigned threads_for(const ArcExpansion& arcs, const GeneratorWork& work) {
    if (arcs.blocks() == 0) return 1;
    unsigned threads = work.threads;
    if (threads == 0) threads = arcs.values() >= kParallelFromValues ? machine_threads() : 1;
    // The calling thread's split is one more piece of work beside the blocks.
    return static_cast<unsigned>(std::min<std::size_t>(threads, arcs.blocks() + 1));
}

// The threads' shared state: the blocks are first counted, in tasks any
// thread takes, and once all are counted each block's first draw is known
// and the blocks are filled, again by whichever thread comes. The calling
// thread splits the supplies first, and is the only one that looks at the
// cancel check: between blocks, and every few milliseconds while it waits.
class ArcSchedule {
public:
    ArcSchedule(const ArcExpansion& arcs, u64 seed, RowsReady* ready)
        : arcs_(arcs),
          seed_(seed),
          ready_(ready),
          count_tasks_((arcs.blocks() + kBlocksPerCountTask - 1) / kBlocksPerCountTask),
          first_draws_(arcs.blocks()),
          counted_all_(count_tasks_ == 0),
          filled_all_(arcs.blocks() == 0) {}

    template <class Lead>
    void run(unsigned threads, const CancelCheck& cancel, Lead lead) {
        run_in_parallel(threads, [&](unsigned worker) {
            try {
                if (worker == 0) {
                    lead();
                    work(&cancel);
                } else {
                    work(nullptr);
                }
            } catch (...) {
                stop_all();
                throw;
            }
        });
    }

private:
    void work(const CancelCheck* cancel) {
        count();
        wait_until([&] { return counted_all_; }, cancel);
        SeededGenerator rng(seed_);
        for (;;) {
            if (stopped_.load(std::memory_order_relaxed)) return;
            if (cancel != nullptr) cancel->poll();
            const std::size_t block = next_block_.fetch_add(1);
            if (block >= arcs_.blocks()) break;
            arcs_.fill(block, first_draws_[block], rng);
            if (ready_ != nullptr) ready_->block_done(block);
            if (filled_.fetch_add(1) + 1 == arcs_.blocks()) announce([&] { filled_all_ = true; });
        }
        // The calling thread stays until every block is filled, to answer
        // the cancel check meanwhile.
        if (cancel != nullptr) wait_until([&] { return filled_all_; }, cancel);
    }

    // Counts the blocks of the tasks left; the thread that ends the last
    // one turns the counts into first draws.
    void count() {
        for (;;) {
            if (stopped_.load(std::memory_order_relaxed)) return;
            const std::size_t task = next_count_task_.fetch_add(1);
            if (task >= count_tasks_) return;
            const std::size_t end = std::min(arcs_.blocks(), (task + 1) * kBlocksPerCountTask);
            for (std::size_t b = task * kBlocksPerCountTask; b < end; ++b)
                first_draws_[b] = arcs_.draws_of(b);
            if (counted_.fetch_add(1) + 1 < count_tasks_) continue;
            u64 draws = 0;
            for (u64& first : first_draws_) draws += std::exchange(first, draws);
            announce([&] { counted_all_ = true; });
        }
    }

    template <class Change>
    void announce(Change change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }

    void stop_all() {
        announce([&] { stopped_.store(true); });
    }

    // Waits until `done()` or a stop; the calling thread polls meanwhile.
    template <class Done>
    void wait_until(Done done, const CancelCheck* cancel) {
        std::unique_lock lock(mutex_);
        while (!done() && !stopped_.load()) {
            if (cancel == nullptr) {
                changed_.wait(lock);
            } else if (changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
                lock.unlock();
                cancel->poll();
                lock.lock();
            }
        }
    }

    const ArcExpansion& arcs_;
    u64 seed_;
    RowsReady* ready_;  // told of each block filled, when a reader follows
    std::size_t count_tasks_;
    std::vector<u64> first_draws_;  // each block's draws, then where they start
    std::atomic<std::size_t> next_count_task_ = 0;
    std::atomic<std::size_t> counted_ = 0;
    std::atomic<std::size_t> next_block_ = 0;
    std::atomic<std::size_t> filled_ = 0;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool counted_all_;
    bool filled_all_;
};

}  // namespace

void generate_into(MultiCommodityRecord& record, const NetworkRecord& network,
                   const GeneratorSettings& settings, const CancelCheck& cancel, const GeneratorWork& work,
                   RowsReady* ready) {
    try {
        check_method(settings.method);
        refuse_beyond_memory(network, settings);
        record.method = method_number(settings.method);
        record.num_commodities = settings.num_commodities;
        record.randomized_capacities = settings.randomize_caps;
        record.randomized_weights = settings.randomize_costs;
        record.cap_zero = settings.cap_zero;
        record.cap_zero_param = settings.cap_zero_param;
        record.seed = settings.seed;
        record.parallel = network.parallel;
        const ArcExpansion arcs(record, network.edges, settings, work.arcs_per_block);
        if (ready != nullptr) ready->start(network.edges.size(), arcs.arcs_per_block());
        ArcSchedule schedule(arcs, settings.seed, ready);
        schedule.run(threads_for(arcs, work), cancel, [&] {
            record.supply_partition = split_by_method(network.supplies, settings, cancel);
            if (ready != nullptr) ready->head_done();
        });
    } catch (...) {
        if (ready != nullptr) ready->fail();
        throw;
    }
}

MultiCommodityRecord generate_multi_commodity_data(const NetworkRecord& network,
                                                   const GeneratorSettings& settings,
                                                   const CancelCheck& cancel, const GeneratorWork& work) {
    MultiCommodityRecord record;
    generate_into(record, network, settings, cancel, work, nullptr);
    return record;
}

}  // namespace quendix
