#include "logic/generator/arc_expansion.h"

#include <algorithm>

#include "base/int_arith.h"
#include "base/populate_pages.h"
#include "logic/generator/band_values.h"
#include "logic/generator/range_draw.h"

namespace quendix {

namespace {

// Values of a table per block: a few hundred pages, asked for in one call,
// and a small share of the whole for the threads to balance with.
constexpr std::size_t kValuesPerBlock = std::size_t{1} << 16;

// Rows settled by the zeroing at once, in values: they are still in cache.
constexpr std::size_t kValuesPerSettle = std::size_t{1} << 12;

// The band [lo, hi) of one arc's values of a kind.
struct Bounds {
    double lo, hi;
    // A band is drawn from only when hi > lo; otherwise lo, rounded up, is
    // the value for every commodity.
    bool draws() const { return hi > lo; }
};

Bounds cost_bounds(const Arc& arc, const GeneratorSettings& settings) {
    const auto cost = static_cast<double>(arc.cost);
    return {settings.cost_a * cost, cost * settings.cost_b};
}

Bounds capacity_bounds(const Arc& arc, const GeneratorSettings& settings) {
    const auto up = static_cast<double>(arc.up);
    return {settings.cap_a * up, up * settings.cap_b};
}

// The width of a band that draws is checked only when a draw is due, so an
// arc expanded for no commodity never fails.
ArcBand band(Bounds bounds, i64 floor, u64 num_commodities) {
    ArcBand b;
    b.floor = floor;
    if (bounds.draws()) {
        b.draws = true;
        b.lo = bounds.lo;
        if (num_commodities != 0) b.width = band_width(bounds.lo, bounds.hi);
    } else {
        b.fixed = std::max(ceil_saturate_to_i64(bounds.lo), floor);
    }
    return b;
}

ArcBand cost_band(const Arc& arc, const GeneratorSettings& settings) {
    if (!settings.randomize_costs) return ArcBand{.fixed = arc.cost};
    return band(cost_bounds(arc, settings), arc.cost != 0 ? 1 : 0, settings.num_commodities);
}

ArcBand capacity_band(const Arc& arc, const GeneratorSettings& settings) {
    if (!settings.randomize_caps) return ArcBand{.fixed = arc.up};
    return band(capacity_bounds(arc, settings), 1, settings.num_commodities);
}

// The groups of one arc that draw (0, 1 or 2): what cost_band and
// capacity_band decide, without the rest of their work.
u64 drawing_groups(const Arc& arc, const GeneratorSettings& settings) {
    return u64{settings.randomize_costs && cost_bounds(arc, settings).draws()} +
           u64{settings.randomize_caps && capacity_bounds(arc, settings).draws()};
}

// Commodities whose unit doubles are taken from the generator in one run
// before they are turned into values: the stream is read in a tight loop
// without waiting on the arithmetic in between.
constexpr std::size_t kCommoditiesPerBatch = 128;

// Where one arc's values of a group go: K entries when the group varies
// per commodity, otherwise the one entry that stands for all of them.
struct GroupRow {
    i64* values;
    std::size_t count;
};

// Fills one arc's costs and capacities. Only a varying group draws.
void fill_arc(GroupRow costs, GroupRow capacities, std::size_t width, const ArcBand& cost,
              const ArcBand& capacity, SeededGenerator& rng) {
    if (!cost.draws) std::fill_n(costs.values, costs.count, cost.fixed);
    if (!capacity.draws) std::fill_n(capacities.values, capacities.count, capacity.fixed);
    // The drawing groups in the stream's order: the cost before the capacity.
    ArcBand bands[2];
    i64* rows[2];
    std::size_t num_bands = 0;
    if (cost.draws) bands[num_bands] = cost, rows[num_bands++] = costs.values;
    if (capacity.draws) bands[num_bands] = capacity, rows[num_bands++] = capacities.values;
    if (num_bands == 0) return;
    double units[2 * kCommoditiesPerBatch];
    for (std::size_t first = 0; first < width; first += kCommoditiesPerBatch) {
        const std::size_t count = std::min(kCommoditiesPerBatch, width - first);
        rng.next_unit_doubles(units, count * num_bands);
        i64* const outs[2] = {rows[0] + first, rows[num_bands - 1] + first};
        band_values(units, count, bands, num_bands, outs);
    }
}

// Faults in the whole pages of `count` fresh entries from `start` on the
// calling thread, which writes them next.
template <class T>
void populate(T* start, std::size_t count) {
    if (count != 0) populate_pages(start, count * sizeof(T));
}

}  // namespace

ArcExpansion::ArcExpansion(MultiCommodityRecord& record, std::span<const Arc> edges,
                           const GeneratorSettings& settings, std::size_t arcs_per_block)
    : edges_(edges),
      settings_(settings),
      width_(static_cast<std::size_t>(settings.num_commodities)),
      cost_width_(record.costs_vary() ? width_ : 1),
      capacity_width_(record.capacities_vary() ? width_ : 0),
      values_per_arc_(cost_width_ + capacity_width_),
      zeroing_(edges.size(), settings.num_commodities, settings.cap_zero ? settings.cap_zero_param : 0.0) {
    const std::size_t num_arcs = edges.size();
    arcs_per_block_ = arcs_per_block != 0 ? arcs_per_block
                                          : std::max<std::size_t>(1, kValuesPerBlock / (values_per_arc_ + 1));
    blocks_ = num_arcs / arcs_per_block_ + (num_arcs % arcs_per_block_ != 0 ? 1 : 0);
    record.arcs.resize(num_arcs);
    record.input_capacities.resize(num_arcs);
    record.costs.resize(num_arcs * cost_width_);
    record.capacities.resize(num_arcs * capacity_width_);
    arcs_ = record.arcs.data();
    input_capacities_ = record.input_capacities.data();
    costs_ = record.costs.data();
    capacities_ = record.capacities.data();
}

u64 ArcExpansion::draws_of(std::size_t block) const {
    const std::size_t first = block * arcs_per_block_;
    const std::size_t end = std::min(edges_.size(), first + arcs_per_block_);
    u64 groups = 0;
    for (std::size_t p = first; p < end; ++p) groups += drawing_groups(edges_[p], settings_);
    return groups * settings_.num_commodities;
}

void ArcExpansion::fill(std::size_t block, u64 first_draw, SeededGenerator& rng) const {
    const std::size_t first = block * arcs_per_block_;
    const std::size_t end = std::min(edges_.size(), first + arcs_per_block_);
    const std::size_t count = end - first;
    populate(arcs_ + first, count);
    populate(input_capacities_ + first, count);
    populate(costs_ + first * cost_width_, count * cost_width_);
    populate(capacities_ + first * capacity_width_, count * capacity_width_);
    // Each draw is one 64-bit value: two words of the stream.
    rng.seek_word(2 * first_draw);

    const std::size_t rows_per_settle =
        std::max<std::size_t>(1, kValuesPerSettle / std::max<std::size_t>(1, width_));
    for (std::size_t settled = first; settled < end;) {
        const std::size_t stop = std::min(end, settled + rows_per_settle);
        for (std::size_t p = settled; p < stop; ++p) {
            const Arc& arc = edges_[p];
            arcs_[p] = Pair{arc.tail, arc.head};
            input_capacities_[p] = arc.up;
            // A capacity group that does not vary is the input capacity itself.
            i64* const capacity_row = capacity_width_ != 0 ? capacities_ + p * width_ : input_capacities_ + p;
            fill_arc({costs_ + p * cost_width_, cost_width_}, {capacity_row, capacity_width_}, width_,
                     cost_band(arc, settings_), capacity_band(arc, settings_), rng);
        }
        if (zeroing_.active())
            zeroing_.settle_rows(settled, stop, capacities_ + settled * width_, input_capacities_ + settled);
        settled = stop;
    }
}

}  // namespace quendix
