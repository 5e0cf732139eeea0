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

// max_flow_cut(tail, head, capacity, bound, supply, limit, side, stop, /):
// one commodity's maximum flow from its supplies to its demands, each arc
// carrying at most min(capacity, bound, limit), without the interpreter
// lock; side (a writable array of one byte a node) gets 1 for the nodes on
// the source side of the least minimum cut. Returns ("optimal", flow) or
// ("stopped", None); raises ValueError for input it cannot hold exactly.
PyObject* max_flow_cut_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
