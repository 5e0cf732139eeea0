// How unevenly a partition spreads each node's amount over the commodities:
// the mean, over the active nodes, of the total variation distance to the
// even split, scaled to [0, 1].
#include <cmath>

#include "logic/generator/partition_storage.h"
#include "logic/generator/rounded_product.h"
#include "logic/generator/splits.h"

namespace quendix {

namespace {

// K is the length of the first non-empty row; 0 when every row is empty.
std::size_t reference_width(const IntListMap& partition) {
    for (std::size_t i = 0; i < partition.size(); ++i) {
        if (!partition.row(i).empty()) return partition.row(i).size();
    }
    return 0;
}

}  // namespace

double commodity_demand_heterogeneity(const IntListMap& partition, const SupplyMap& original) {
    if (partition.size() == 0 || original.empty()) return 0.0;
    const std::size_t width = reference_width(partition);
    if (width == 0 || width == 1) return 0.0;

    const double even_share = 1.0 / static_cast<double>(width);
    const double scale = static_cast<double>(width) / (2.0 * static_cast<double>(width - 1));

    double total = 0.0;
    u64 count = 0;
    std::size_t row = 0;
    // Both maps ascend by node id: one merge pairs each supply with its row.
    for (const auto& [node, supply] : original) {
        if (supply == 0) continue;
        while (row < partition.size() && partition.keys[row] < node) ++row;
        if (row == partition.size() || partition.keys[row] != node) continue;
        // Magnitudes go through the unsigned value, so INT64_MIN counts as
        // 2^63, its true size, like any other amount.
        const double amount = static_cast<double>(magnitude(supply));
        double distance = 0.0;
        for (const i64 x : partition.row(row)) {
            distance = distance + std::fabs(static_cast<double>(magnitude(x)) / amount - even_share);
        }
        total = total + rounded_product(distance, scale);
        ++count;
    }
    return count == 0 ? 0.0 : total / static_cast<double>(count);
}

}  // namespace quendix
