// Builds a multi-commodity data record from a network.
#pragma once

#include "base/cancel.h"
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

// The network's arcs must be numbered per (tail, head) pair in order, as
// the .min reader numbers them: the record keeps only their pairs.
MultiCommodityRecord generate_multi_commodity_data(const NetworkRecord& network,
                                                   const GeneratorSettings& settings,
                                                   const CancelCheck& cancel = {});

}  // namespace quendix
