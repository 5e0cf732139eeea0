#include "companion/table_counts.h"

#include <cstring>
#include <new>
#include <vector>

#include "companion/column_counts.h"
#include "companion/guarded.h"

namespace quendix::companion {

namespace {

struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
};

bool is_int64(const char* format) {
    if (format == nullptr) return false;
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    return (std::strcmp(format, "q") == 0 || std::strcmp(format, "l") == 0);
}

PyObject* counts_of(PyObject* table) {
    BufferView buffer;
    if (PyObject_GetBuffer(table, &buffer.view, PyBUF_STRIDES | PyBUF_FORMAT) < 0) return nullptr;
    buffer.held = true;
    const Py_buffer& v = buffer.view;
    if (v.ndim != 2 || v.itemsize != 8 || !is_int64(v.format)) {
        PyErr_SetString(PyExc_TypeError, "count_at_most_zero() needs a two-dimensional int64 array");
        return nullptr;
    }
    const auto rows = static_cast<std::size_t>(v.shape[0]);
    const auto cols = static_cast<std::size_t>(v.shape[1]);
    std::vector<std::uint64_t> counts;
    Py_BEGIN_ALLOW_THREADS counts =
        count_at_most_zero(static_cast<const std::byte*>(v.buf), rows, cols, v.strides[0], v.strides[1]);
    Py_END_ALLOW_THREADS PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(cols)));
    for (std::size_t c = 0; c < cols; ++c) {
        PyObject* count = PyLong_FromUnsignedLongLong(counts[c]);
        if (count == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(c), count);
    }
    return list.release();
}

}  // namespace

PyObject* count_at_most_zero_fn(PyObject*, PyObject* table) {
    return guarded([&] { return PyRef::owned_or_throw(counts_of(table)); });
}

}  // namespace quendix::companion
