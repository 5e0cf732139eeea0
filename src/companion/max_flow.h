// quendix_tools._native.max_flow_network and max_flow_cut: the max flows
// of a file's commodities on numpy columns, one shared arc layout, each
// commodity solved without the interpreter lock.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// max_flow_network(tail, head, nodes, /): the arcs' layout for the max
// flows of every commodity of a file (int64 columns, any strides), made
// once without the interpreter lock and returned as an opaque capsule;
// raises ValueError for an arc end outside the nodes or more arcs than it
// can number.
PyObject* max_flow_network_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

// max_flow_cut(network, capacity, bound, supply, limit, side, stop, /):
// one commodity's maximum flow on a max_flow_network from its supplies to
// its demands, each arc carrying at most min(capacity, bound, limit),
// without the interpreter lock; side (a writable array of one byte a node)
// gets 1 for the nodes on the source side of the least minimum cut.
// Returns ("optimal", flow) or ("stopped", None); raises ValueError for
// input it cannot hold exactly. Commodities may run on several threads
// with one network.
PyObject* max_flow_cut_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
