// The multi-commodity data generator: the supply split, then per arc and
// commodity a cost and a capacity (copied, or drawn in a band around the
// arc's own value), then the optional capacity zeroing.
#include "logic/generator/generator.h"

#include <algorithm>
#include <span>
#include <string>

#include "base/int_arith.h"
#include "base/internal_error.h"
#include "base/populate_pages.h"
#include "logic/generator/capacity_zeroing.h"
#include "logic/generator/paced_cancel.h"
#include "logic/generator/partition_storage.h"
#include "logic/generator/range_draw.h"
#include "logic/generator/splits.h"

namespace quendix {

namespace {

// Entries written (plus one per arc) between two looks at the cancel check.
constexpr u64 kWorkPerCancelPoll = u64{1} << 17;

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

// How one arc's K values of a kind are made: either all the same, or each
// drawn in [lo, lo + width), rounded up and raised to at least `floor`.
struct ArcBand {
    bool draws = false;
    i64 fixed = 0;
    double lo = 0.0;
    double width = 0.0;
    i64 floor = 0;

    // The value for one unit double u of the generator.
    i64 value(double u) const { return std::max(ceil_saturate_to_i64(band_value(u, lo, width)), floor); }
};

// A band [lo, hi) is drawn from only when hi > lo; otherwise lo, rounded up,
// is the value for every commodity. Its width is checked only when a draw
// is due, so an arc expanded for no commodity never fails.
ArcBand band(double lo, double hi, i64 floor, u64 num_commodities) {
    ArcBand b;
    b.floor = floor;
    if (hi > lo) {
        b.draws = true;
        b.lo = lo;
        if (num_commodities != 0) b.width = band_width(lo, hi);
    } else {
        b.fixed = std::max(ceil_saturate_to_i64(lo), floor);
    }
    return b;
}

ArcBand cost_band(const Arc& arc, const GeneratorSettings& settings) {
    if (!settings.randomize_costs) return ArcBand{.fixed = arc.cost};
    const auto cost = static_cast<double>(arc.cost);
    return band(settings.cost_a * cost, cost * settings.cost_b, arc.cost != 0 ? 1 : 0,
                settings.num_commodities);
}

ArcBand capacity_band(const Arc& arc, const GeneratorSettings& settings) {
    if (!settings.randomize_caps) return ArcBand{.fixed = arc.up};
    const auto up = static_cast<double>(arc.up);
    return band(settings.cap_a * up, up * settings.cap_b, 1, settings.num_commodities);
}

// Commodities whose unit doubles are taken from the generator in one run
// before they are turned into values: the calls then follow each other
// without waiting on the arithmetic in between.
constexpr std::size_t kCommoditiesPerBatch = 128;

// Where one arc's values of a group go: K entries when the group varies
// per commodity, otherwise the one entry that stands for all of them.
struct GroupRow {
    i64* values;
    std::size_t count;
};

// Fills one arc's costs and capacities. Only a varying group draws; draws
// go commodity by commodity, the cost before the capacity.
void fill_arc(GroupRow costs, GroupRow capacities, std::size_t width, const ArcBand& cost,
              const ArcBand& capacity, SeededGenerator& rng) {
    if (!cost.draws) std::fill_n(costs.values, costs.count, cost.fixed);
    if (!capacity.draws) std::fill_n(capacities.values, capacities.count, capacity.fixed);
    const std::size_t per_commodity = std::size_t{cost.draws} + std::size_t{capacity.draws};
    if (per_commodity == 0) return;
    double units[2 * kCommoditiesPerBatch];
    for (std::size_t first = 0; first < width; first += kCommoditiesPerBatch) {
        const std::size_t count = std::min(kCommoditiesPerBatch, width - first);
        for (std::size_t i = 0; i < count * per_commodity; ++i) units[i] = rng.next_unit_double();
        const double* u = units;
        for (std::size_t k = first; k < first + count; ++k) {
            if (cost.draws) costs.values[k] = cost.value(*u++);
            if (capacity.draws) capacities.values[k] = capacity.value(*u++);
        }
    }
}

// Rows written between two rounds of closings.
constexpr std::size_t kArcsPerClosingRound = 1024;

// Room for `rows` rows of `width` values. The pages are asked for in one
// call before they are written: a fault per page costs more.
void size_group(std::vector<i64>& values, std::size_t rows, std::size_t width) {
    values.reserve(rows * width);
    populate_pages(values.data(), values.capacity() * sizeof(i64));
    values.resize(rows * width);
}

void expand_arcs(MultiCommodityRecord& record, std::span<const Arc> edges, const GeneratorSettings& settings,
                 SeededGenerator& rng, const CancelCheck& cancel) {
    const std::size_t num_arcs = edges.size();
    const u64 num_commodities = settings.num_commodities;
    // The record stands for K costs and K capacities per arc even where it
    // keeps one: a K x arcs beyond memory could never be listed, and is
    // refused as if it were stored.
    ensure_table_allocatable(num_arcs, num_commodities, 2 * sizeof(i64));
    const auto width = static_cast<std::size_t>(num_commodities);
    record.arcs.resize(num_arcs);
    record.input_capacities.resize(num_arcs);
    const std::size_t cost_width = record.costs_vary() ? width : 1;
    const std::size_t capacity_width = record.capacities_vary() ? width : 0;
    size_group(record.costs, num_arcs, cost_width);
    size_group(record.capacities, num_arcs, capacity_width);
    CapacityZeroing zeroing(num_arcs, num_commodities, settings.cap_zero ? settings.cap_zero_param : 0.0);
    const std::span<i64> capacities(record.capacities);

    PacedCancel pacer(cancel, kWorkPerCancelPoll);
    for (std::size_t p = 0; p < num_arcs; ++p) {
        pacer.add(cost_width + capacity_width + 1);
        const Arc& arc = edges[p];
        record.arcs[p] = Pair{arc.tail, arc.head};
        record.input_capacities[p] = arc.up;
        // A capacity group that does not vary is the input capacity itself.
        i64* const capacity_row =
            capacity_width != 0 ? record.capacities.data() + p * width : record.input_capacities.data() + p;
        fill_arc({record.costs.data() + p * cost_width, cost_width}, {capacity_row, capacity_width}, width,
                 cost_band(arc, settings), capacity_band(arc, settings), rng);
        if (zeroing.active()) {
            zeroing.row_written(p, {capacity_row, width});
            if ((p + 1) % kArcsPerClosingRound == 0) zeroing.close_ready(capacities, p + 1);
        }
    }
    zeroing.finish(capacities, record.input_capacities);
}

}  // namespace

MultiCommodityRecord generate_multi_commodity_data(const NetworkRecord& network,
                                                   const GeneratorSettings& settings,
                                                   const CancelCheck& cancel) {
    // Created before anything else; the splits seed generators of their own,
    // so the arc draws start at the beginning of this one's stream.
    SeededGenerator rng(settings.seed);
    MultiCommodityRecord record;
    record.method = method_number(settings.method);
    record.num_commodities = settings.num_commodities;
    record.randomized_capacities = settings.randomize_caps;
    record.randomized_weights = settings.randomize_costs;
    record.cap_zero = settings.cap_zero;
    record.cap_zero_param = settings.cap_zero_param;
    record.seed = settings.seed;
    record.parallel = network.parallel;
    record.supply_partition = split_by_method(network.supplies, settings, cancel);
    expand_arcs(record, network.edges, settings, rng, cancel);
    return record;
}

}  // namespace quendix
