// quendix_tools._native.count_at_most_zero and capacity_counts: per-column counts of a 2-D int64
// array.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// count_at_most_zero(table, /): table supports the buffer protocol (format 'q' or 'l', two
// dimensions, any strides); returns a list of one count per column.
PyObject* count_at_most_zero_fn(PyObject* module, PyObject* table);

// capacity_counts(capacities, up, tail, head, index, /): capacities a 2-D int64 buffer of
// (rows, cols), the others 1-D int64 buffers of rows values (any strides); returns (closed,
// at_most_zero, open_on_loops, index_one, index_above_zero, negative_rows, first_negative_row),
// closed the per-column counts as bytes of native int64 values (see CapacityCounts).
PyObject* capacity_counts_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

// column_extremes(column, ..., /): one-dimensional int64 buffers of one length (any strides, at
// least one value): per column, (least, greatest), the rows shared out between the cores.
PyObject* column_extremes_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
