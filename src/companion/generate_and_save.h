// quendix_tools._native.generate_and_save: quendix.generate_multi_commodity_data
// and quendix.save_multi_commodity_instance in one call, the file written
// while the tables are filled.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// generate_and_save(instance, path, num_commodities, method, randomize_caps,
// cap_a, cap_b, randomize_costs, cost_a, cost_b, concentration_param,
// cap_zero, cap_zero_param, seed, /): the module's generate arguments, all
// given, in its order, after the path to write. Returns the
// quendix.MultiCommodityData the module's generate returns for them, and
// leaves at `path` the bytes its save writes of it; raises what those two
// raise (the save's OSError, the generator's errors) without the
// interpreter lock held meanwhile.
PyObject* generate_and_save_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
