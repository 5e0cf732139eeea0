// Behaviour fixed while hardening the readers: a long read stops when its
// cancel check (Ctrl-C in Python) says so.
#include <gtest/gtest.h>

#include <string>

#include "base/cancel.h"
#include "temp_files.h"
#include "utils/multi_commodity_reader.h"

namespace quendix {
namespace {

class ReaderLimitsTest : public testing::TempDirTest {};

// More than the 8 MiB read between two polls of the cancel check.
std::string large_file() {
    std::string text = "p min 2 0 1 0 0 1 0 0 0\n";
    while (text.size() < (9u << 20)) text += "c padding to make the file long enough to need many buffers\n";
    return text + "n 1 5 5\n";
}

struct CountingCheck {
    int polls = 0;
    bool stop = false;
    CancelCheck check() {
        return {[](void* self, bool) {
                    auto* counter = static_cast<CountingCheck*>(self);
                    ++counter->polls;
                    return counter->stop;
                },
                this};
    }
};

TEST_F(ReaderLimitsTest, LongReadStopsWhenTheCancelCheckSaysSo) {
    const std::string file = write(large_file());
    CountingCheck stopping{.stop = true};
    EXPECT_THROW(read_multi_commodity_file(file, stopping.check()), Cancelled);
    EXPECT_EQ(stopping.polls, 1);

    CountingCheck going_on;
    auto outcome = read_multi_commodity_file(file, going_on.check());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value().supplies.size(), 1u);
    EXPECT_GE(going_on.polls, 1);
}

}  // namespace
}  // namespace quendix
