// Generating and writing at once: the same record and the same bytes as
// generating, then writing; the writer follows the generator block by
// block, and a failure on either side ends both without a hang.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/internal_error.h"
#include "cancel_polls.h"
#include "logic/generator/generate_and_write.h"
#include "logic/generator/generator.h"
#include "temp_files.h"
#include "utils/multi_commodity_writer.h"

namespace quendix {
namespace {

// `arcs` arcs over 60 nodes with repeated pairs and self-loops, and
// supplies on a dozen of them.
NetworkRecord network_of(std::size_t arcs) {
    NetworkRecord network;
    network.num_nodes = 60;
    std::map<std::pair<i64, i64>, i64> seen;
    for (std::size_t p = 0; p < arcs; ++p) {
        const i64 tail = 1 + static_cast<i64>(p * 7 % 60), head = 1 + static_cast<i64>(p * 13 % 59);
        const i64 index = seen[{tail, head}]++;
        network.edges.push_back(
            Arc{tail, head, 0, 5 + static_cast<i64>(p % 900), static_cast<i64>(p % 31) - 3, index});
    }
    network.num_arcs = static_cast<i64>(arcs);
    for (i64 node = 1; node <= 12; ++node)
        network.supplies.push_back({node, node % 2 == 0 ? 40 * node : -40 * (node + 1)});
    return network;
}

GeneratorSettings settings_of(u64 k, int method, bool caps, bool costs, bool zero) {
    GeneratorSettings s;
    s.num_commodities = k;
    s.method = static_cast<SplitMethod>(method);
    s.randomize_caps = caps;
    s.randomize_costs = costs;
    s.cap_zero = zero;
    s.cap_zero_param = 0.3;
    s.seed = 17;
    return s;
}

class GenerateAndWrite : public testing::TempDirTest {};

TEST_F(GenerateAndWrite, SameRecordAndBytesAsOneAfterTheOther) {
    struct Case {
        std::size_t arcs;
        GeneratorSettings settings;
        GeneratorWork work;
        ChunkPlan plan;
    };
    const std::vector<Case> cases = {
        // Tiny blocks and tiny chunks on several threads: the writer waits for rows again and again.
        {5000, settings_of(4, 2, true, true, true), {3, 7}, {3, 64, 0}},
        {5000, settings_of(3, 0, true, false, false), {2, 1}, {2, 1, 0}},
        {5000, settings_of(5, 1, false, true, true), {4, 100}, {4, 300, 0}},
        // The usual blocks and plan; no arcs; K = 1.
        {20000, settings_of(10, 2, true, true, true), {}, {}},
        {0, settings_of(3, 2, true, true, false), {}, {}},
        {3000, settings_of(1, 0, true, true, true), {2, 5}, {2, 50, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.arcs) + " arcs, K = " + std::to_string(c.settings.num_commodities));
        const NetworkRecord network = network_of(c.arcs);
        const MultiCommodityRecord expected = generate_multi_commodity_data(network, c.settings);
        ASSERT_TRUE(write_multi_commodity_file(path("expected.mcf"), network, expected).ok());
        Outcome<MultiCommodityRecord> both =
            generate_and_write(path("both.mcf"), network, c.settings, {}, c.work, c.plan);
        ASSERT_TRUE(both.ok()) << both.error();
        EXPECT_EQ(read(path("both.mcf")), read(path("expected.mcf")));
        EXPECT_EQ(both.value().costs, expected.costs);
        EXPECT_EQ(both.value().capacities, expected.capacities);
        EXPECT_EQ(both.value().supply_partition.values, expected.supply_partition.values);
    }
}

TEST_F(GenerateAndWrite, FailuresEndBothSides) {
    const NetworkRecord network = network_of(20000);
    // The writer cannot open its file: its error value, after the generator is done.
    Outcome<MultiCommodityRecord> unwritable =
        generate_and_write(path("missing/out.mcf"), network, settings_of(4, 2, true, true, true));
    ASSERT_FALSE(unwritable.ok());
    EXPECT_NE(unwritable.error().find("No such file or directory"), std::string::npos) << unwritable.error();
    // The generator refuses its settings: its error, the writer stopped while it waits for the partition.
    EXPECT_THROW(generate_and_write(path("bad.mcf"), network, settings_of(4, 7, true, true, true)),
                 InternalError);
    // Ctrl-C while the tables are filled, on tiny blocks.
    testing::CancelPolls polls(3);
    EXPECT_THROW(generate_and_write(path("cut.mcf"), network, settings_of(4, 2, true, true, true),
                                    polls.check(), {2, 3}, {2, 64, 0}),
                 Cancelled);
    EXPECT_FALSE(polls.foreign);
}

}  // namespace
}  // namespace quendix
