#include "companion/table_counts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "companion/column_counts.h"
#include "companion/int64_buffer.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

PyRef counts_of(PyObject* table) {
    const HeldBuffer buffer(table);
    const Py_buffer& v = buffer.view();
    if (v.ndim != 2 || !holds_int64(v)) {
        PyErr_SetString(PyExc_TypeError, "count_at_most_zero() needs a two-dimensional int64 array");
        throw PythonErrorSet{};
    }
    const auto rows = static_cast<std::size_t>(v.shape[0]);
    const auto cols = static_cast<std::size_t>(v.shape[1]);
    const std::vector<std::uint64_t> counts = without_gil([&](const CancelCheck&) {
        return count_at_most_zero(static_cast<const std::byte*>(v.buf), rows, cols, v.strides[0],
                                  v.strides[1]);
    });
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(cols)));
    for (std::size_t c = 0; c < cols; ++c) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(c),
                        PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(counts[c])).release());
    }
    return list;
}

}  // namespace

PyObject* count_at_most_zero_fn(PyObject*, PyObject* table) {
    return guarded([&] { return counts_of(table); });
}

}  // namespace quendix::companion
