// The commodity-demand heterogeneity of a partition.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "logic/generator/splits.h"

namespace quendix {
namespace {

constexpr i64 kMin = std::numeric_limits<i64>::min();

IntListMap list_map_of(const std::map<i64, std::vector<i64>>& rows) {
    IntListMap map;
    for (const auto& [node, row] : rows) map.append(node, row.begin(), row.end());
    return map;
}

struct HeterogeneityCase {
    const char* name;
    std::map<i64, std::vector<i64>> partition;
    SupplyMap original;
    double expected;
};

TEST(CommodityDemandHeterogeneity, Examples) {
    const std::vector<HeterogeneityCase> cases = {
        {"worked example", {{1, {4, 0}}, {2, {-1, -3}}}, {{1, 4}, {2, -4}}, 0.75},
        {"even split", {{1, {2, 2, 2}}, {2, {-3, -3, -3}}}, {{1, 6}, {2, -9}}, 0.0},
        {"all in one commodity", {{1, {0, 6, 0}}, {2, {-9, 0, 0}}}, {{1, 6}, {2, -9}}, 1.0},
        {"one commodity", {{1, {5}}, {2, {-1}}}, {{1, 3}, {2, -3}}, 0.0},
        {"empty partition", {}, {{1, 3}}, 0.0},
        {"empty original", {{1, {3, 0}}}, {}, 0.0},
        {"only empty rows", {{1, {}}, {2, {}}}, {{1, 3}, {2, -3}}, 0.0},
        {"no active node", {{1, {3, 0}}}, {{1, 0}, {2, 5}}, 0.0},
        // Node 1 has supply 0 and is never active; node 2 is split evenly.
        {"zero supply ignored", {{1, {7, 0}}, {2, {2, 2}}}, {{1, 0}, {2, 4}}, 0.0},
        // Node 2 has no row: it is not counted in the mean.
        {"node without row", {{1, {4, 0}}}, {{1, 4}, {2, -4}}, 1.0},
        // An empty row of an active node counts, with distance 0.
        {"empty row counts", {{1, {4, 0}}, {2, {}}}, {{1, 4}, {2, -4}}, 0.5},
        // K = 3 from node 1; node 2 sums two terms: |1/2 - 1/3| * 2 * 3/4.
        {"K from first non-empty row", {{1, {3, 0, 0}}, {2, {1, 1}}}, {{1, 3}, {2, 2}}, (1.0 + 0.25) / 2},
        // Shares are taken against the supply, not the row's own sum.
        {"rows that miss the supply", {{1, {1, 1}}}, {{1, 4}}, 0.5},
        {"INT64_MIN all in one", {{1, {kMin, 0}}}, {{1, kMin}}, 1.0},
        {"INT64_MIN even", {{1, {kMin / 2, kMin / 2}}}, {{1, kMin}}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(commodity_demand_heterogeneity(list_map_of(c.partition), c.original), c.expected);
    }
}

}  // namespace
}  // namespace quendix
