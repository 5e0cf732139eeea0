// quendix_tools._native.count_at_most_zero: per-column counts of a 2-D int64 array.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// count_at_most_zero(table, /): table supports the buffer protocol (format 'q' or 'l', two
// dimensions, any strides); returns a list of one count per column.
PyObject* count_at_most_zero_fn(PyObject* module, PyObject* table);

}  // namespace quendix::companion
