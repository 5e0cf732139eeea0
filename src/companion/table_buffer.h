// A read-only buffer over 64-bit values that a record owns (a view) or that
// the buffer owns itself (a table built on request). numpy turns it into an
// array without copying; the array keeps the buffer, and so the record, alive.
#pragma once

#include <vector>

#include "py_ref.h"
#include "records/value_table.h"

namespace quendix::companion {

PyTypeObject* table_buffer_type();

// A view of `count` values starting at `first`, `stride` bytes apart, inside
// memory that `owner` keeps alive.
PyRef column_view(PyObject* owner, const void* first, std::size_t count, std::ptrdiff_t stride_bytes);

// A rows x cols view of a table inside memory that `owner` keeps alive.
PyRef table_view(PyObject* owner, const ValueTable& table);

// A one-dimensional buffer that owns its values.
PyRef owned_column(std::vector<i64>&& values);

}  // namespace quendix::companion
