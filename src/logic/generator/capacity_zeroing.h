// Capacity zeroing: closes a fixed, evenly strided pattern of arcs for each
// commodity, then reopens every arc that ended up closed to all of them.
//
// It runs alongside the arc loop: a group of closings is applied as soon as
// the rows it touches have been written, while they are still in cache, and
// each row keeps a count of its non-zero entries, so that the arcs to reopen
// are known without a final pass over the whole table.
#pragma once

#include <span>
#include <vector>

#include "base/list_map.h"

namespace quendix {

class CapacityZeroing {
public:
    // A fraction strictly between 0 and 1, or NaN, zeroes; any other does
    // nothing, and neither does a table without arcs or commodities.
    CapacityZeroing(u64 num_arcs, u64 num_commodities, double fraction);

    bool active() const { return active_; }

    // Row p (rows come in order, from 0) holds its final capacities.
    void row_written(u64 p, std::span<const i64> row);

    // Closes the groups whose rows are all written: `written` rows so far.
    void close_ready(std::span<i64> capacities, u64 written);

    // With every row written: closes what is left, then gives each arc that
    // is closed to every commodity back its input capacity for commodity
    // p mod K.
    void finish(std::span<i64> capacities, std::span<const i64> input_capacities);

private:
    struct Lap {
        u64 next = 0;   // first group not yet closed
        u64 end = 0;    // one past the last group of the lap
        u64 shift = 0;  // subtracted from w * s to give the group's first arc
    };

    u64 first_arc(const Lap& lap, u64 group) const { return group * stride_ - lap.shift; }
    u64 last_needed_row(u64 first) const;
    void close_group(std::span<i64> capacities, u64 first);
    void close_lap(std::span<i64> capacities, Lap& lap, u64 written);

    bool active_ = false;
    u64 num_arcs_ = 0;
    u64 num_commodities_ = 0;
    u64 stride_ = 0;
    Lap laps_[2];
    std::vector<u64> nonzero_;     // per arc: entries not (yet) zero
    std::vector<u64> all_closed_;  // arcs whose entries are all zero
};

}  // namespace quendix
