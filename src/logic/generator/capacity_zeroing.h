// Capacity zeroing: closes a fixed, evenly strided pattern of arcs for each
// commodity, then reopens every arc that ended up closed to all of them.
//
// Whether the pattern closes an entry depends on its arc and commodity
// alone, and whether an arc reopens on its own row alone: any stretch of
// rows can be settled as soon as it is written, while it is still in
// cache, by whichever thread wrote it.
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

    // `rows` holds the K capacities, as drawn, of arcs first .. end - 1, and
    // `input_capacities` their input capacities: closes the entries of the
    // pattern, then gives every arc left with only zeros its input capacity
    // for commodity p mod K.
    void settle_rows(u64 first, u64 end, i64* rows, const i64* input_capacities) const;

private:
    void close_groups(u64 first, u64 end, i64* rows, u64 shift, u64 group_begin, u64 group_end) const;

    bool active_ = false;
    u64 num_arcs_ = 0;
    u64 num_commodities_ = 0;
    u64 stride_ = 0;
    u64 first_lap_ = 0;  // groups 0 .. first_lap_ - 1 start at w * s
    u64 groups_ = 0;     // n; the groups after the first lap start at w * s - E
};

}  // namespace quendix
