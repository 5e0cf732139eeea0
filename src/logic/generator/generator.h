// Builds a multi-commodity data record from a network.
#pragma once

#include <cstddef>

#include "base/cancel.h"
#include "chunked/rows_ready.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"
#include "records/split_method.h"

namespace quendix {

// Its member initializers are the one definition of the module's defaults:
// generate_multi_commodity_data's optional parameters and the concentration
// and seed of split_supplies_beta_binomial (functions.cpp reads them here,
// and checks the docstrings show the same values).
struct GeneratorSettings {
    u64 num_commodities = 0;
    SplitMethod method = SplitMethod::spread;  // any number: others are refused
    bool randomize_caps = false;
    double cap_a = 0.8;
    double cap_b = 1.0;
    bool randomize_costs = false;
    double cost_a = 0.8;
    double cost_b = 1.2;
    double concentration_param = 3.0;
    bool cap_zero = false;
    double cap_zero_param = 0.0;
    u64 seed = 42;
};

// How the arc tables are shared out. Every thread fills whole blocks of
// arcs, each from its own place in the stream, so the record is the same
// whatever the threads and the blocks; tests force tiny blocks and several
// threads on small tables.
struct GeneratorWork {
    unsigned threads = 0;            // 0: every core this process may run on, for large tables
    std::size_t arcs_per_block = 0;  // 0: blocks of about a quarter million values
};

// The network's arcs must be numbered per (tail, head) pair in order, as
// the .min reader numbers them: the record keeps only their pairs. A K
// whose record could never fit in memory is refused before any work, with
// a MemoryRefused that gives the sizes.
MultiCommodityRecord generate_multi_commodity_data(const NetworkRecord& network,
                                                   const GeneratorSettings& settings,
                                                   const CancelCheck& cancel = {},
                                                   const GeneratorWork& work = {});

// The same into `record` (empty on entry), telling `ready` when the
// partition and each block of arc rows are done so that another thread may
// read them meanwhile; the tables are sized before the first block is
// started. On any failure `ready` is told so before the error leaves.
void generate_into(MultiCommodityRecord& record, const NetworkRecord& network,
                   const GeneratorSettings& settings, const CancelCheck& cancel, const GeneratorWork& work,
                   RowsReady* ready);

}  // namespace quendix
