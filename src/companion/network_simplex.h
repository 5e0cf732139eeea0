// quendix_tools._native.min_cost_flow: one commodity's min-cost flow on
// numpy columns, solved without the interpreter lock so that several
// commodities run on threads.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// min_cost_flow(tail, head, capacity, bound, cost, supply, stop, /): every
// column a one-dimensional int64 array (any strides: a column of a 2-D
// table is read in place), bound may be None, stop a writable one-byte
// array (or None) that another thread sets non-zero to stop the solve.
// Returns ("optimal", cost), ("infeasible", None) or ("stopped", None);
// raises ValueError for input the solver cannot hold exactly.
PyObject* min_cost_flow_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
