// Chunks produced in any order and committed in order, on several threads:
// every chunk is committed once, in order, and the work ends even when
// finishing a slot takes long enough for the other threads to commit this
// thread's other slots meanwhile (a notice lost then left a thread waiting
// for good).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "chunked/ordered_work.h"

namespace quendix {
namespace {

TEST(OrderedWork, EveryChunkCommittedInOrderAndTheWorkEnds) {
    // Many short runs: the thread left waiting was one whose last slots were committed while it
    // finished another, near the end of the work.
    for (const unsigned threads : {2u, 3u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        auto runs = std::async(std::launch::async, [threads] {
            for (int run = 0; run < 400; ++run) {
                const std::size_t chunks = 1 + static_cast<std::size_t>(run % 23);
                std::vector<std::size_t> committed;
                OrderedWork<std::size_t> work(chunks, threads, [] { return std::size_t{0}; });
                work.run(
                    CancelCheck{}, [](std::size_t& slot, std::size_t k) { slot = k; },
                    [&](std::size_t& slot, std::size_t k) {
                        EXPECT_EQ(slot, k);
                        committed.push_back(k);
                        return true;
                    },
                    [](std::size_t&) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
                EXPECT_EQ(committed.size(), chunks);
                for (std::size_t k = 0; k < committed.size(); ++k) EXPECT_EQ(committed[k], k);
            }
        });
        ASSERT_EQ(runs.wait_for(std::chrono::seconds(120)), std::future_status::ready)
            << "the work never ended";
        runs.get();
    }
}

}  // namespace
}  // namespace quendix
