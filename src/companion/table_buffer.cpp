/*
 * Implements a small Python type that lends out 64-bit integers through the buffer protocol,
 * read-only and in one or two dimensions. The three builders share new_buffer, which sets the
 * lifetime and the address, and then fill in the shape and strides themselves. The memory belongs
 * either to another Python object, which the buffer references, or to a vector that the buffer
 * deletes. A consumer's request goes to get_buffer, which points it at the shape and strides
 * stored in the object, so these must not change after building.
 */
#include "companion/table_buffer.h"

#include <memory>

namespace quendix::companion {

namespace {

// The builders set one of `owner` and `owned` and leave the other null. The shape and strides are
// stored here because an exported Py_buffer points at them instead of holding a copy.
struct TableBuffer {
    PyObject ob_base;  // what PyObject_HEAD declares
    PyObject* owner;   // keeps the memory alive; null when `owned` holds it
    std::vector<i64>* owned;
    const void* data;
    int ndim;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
};

// numpy wants a valid address even for zero elements.
const i64 kNoValues[1] = {0};

// "q" is the struct-module code for a signed 64-bit integer. The array is not const because
// Py_buffer::format is a plain char pointer.
char kFormat[] = "q";

int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    auto* b = reinterpret_cast<TableBuffer*>(self);
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "record tables are read-only");
        return -1;
    }
    // Contiguous means packed row after row. A 4 x 3 table needs strides of 24 and 8 bytes to
    // count as such; a table whose rows share memory, with a row stride of 0, does not.
    const bool contiguous = b->ndim == 1
                                ? b->strides[0] == static_cast<Py_ssize_t>(sizeof(i64))
                                : b->strides[1] == static_cast<Py_ssize_t>(sizeof(i64)) &&
                                      b->strides[0] == b->shape[1] * static_cast<Py_ssize_t>(sizeof(i64));
    // PyBUF_STRIDES is made of several bits, so the whole mask is compared. A consumer that does
    // not take strides would assume packed values and read the wrong ones.
    if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES && !contiguous) {
        PyErr_SetString(PyExc_BufferError, "record table is strided; ask for strides");
        return -1;
    }
    Py_ssize_t count = 1;
    for (int d = 0; d < b->ndim; ++d) count *= b->shape[d];
    view->buf = const_cast<void*>(b->data);
    // The export holds a reference to this object until the consumer releases the buffer, which in
    // turn keeps the owner or the vector alive.
    view->obj = Py_NewRef(self);
    // This is the logical size, as the protocol asks: a 4 x 3 table gives 96 bytes even when its
    // rows overlap or have gaps.
    view->len = count * static_cast<Py_ssize_t>(sizeof(i64));
    view->readonly = 1;
    view->itemsize = sizeof(i64);
    view->format = (flags & PyBUF_FORMAT) ? kFormat : nullptr;
    view->ndim = b->ndim;
    view->shape = (flags & PyBUF_ND) ? b->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? b->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

void dealloc(PyObject* self) {
    auto* b = reinterpret_cast<TableBuffer*>(self);
    // Read before tp_free, since the object's memory is gone afterwards. Instances of a heap type
    // hold a reference to the type, and that one is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(b->owner);
    delete b->owned;
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(get_buffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_doc, const_cast<char*>("Read-only 64-bit integer values of a quendix record.")},
    {0, nullptr},
};

PyType_Spec spec = {"quendix_tools._native.TableBuffer", sizeof(TableBuffer), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};

PyTypeObject* type_slot = nullptr;

PyRef new_buffer(PyObject* owner, std::unique_ptr<std::vector<i64>> owned, const void* data) {
    PyTypeObject* type = table_buffer_type();
    if (type == nullptr) throw PythonErrorSet{};
    // tp_alloc can fail, so `owned` is released only after it has succeeded; before that the
    // unique_ptr frees the vector. The memory arrives zeroed, which leaves ndim and shape for the
    // caller to set.
    PyRef object = PyRef::owned_or_throw(type->tp_alloc(type, 0));
    auto* b = reinterpret_cast<TableBuffer*>(object.get());
    b->owner = Py_XNewRef(owner);
    b->owned = owned.release();
    b->data = data != nullptr ? data : kNoValues;
    return object;
}

TableBuffer* as_buffer(const PyRef& object) { return reinterpret_cast<TableBuffer*>(object.get()); }

}  // namespace

PyTypeObject* table_buffer_type() {
    // The type is made on first use and kept. On failure the slot stays null with a Python error
    // set, and the next call tries again.
    if (type_slot == nullptr) type_slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return type_slot;
}

PyRef column_view(PyObject* owner, const void* first, std::size_t count, std::ptrdiff_t stride_bytes) {
    PyRef object = new_buffer(owner, nullptr, count == 0 ? nullptr : first);
    TableBuffer* b = as_buffer(object);
    b->ndim = 1;
    b->shape[0] = static_cast<Py_ssize_t>(count);
    // A column without values gets the packed stride, so it passes as contiguous whatever struct
    // it came from.
    b->strides[0] = count == 0 ? static_cast<Py_ssize_t>(sizeof(i64)) : stride_bytes;
    return object;
}

PyRef table_view(PyObject* owner, const ValueTable& table) {
    const bool empty = table.rows == 0 || table.cols == 0;
    PyRef object = new_buffer(owner, nullptr, empty ? nullptr : table.data);
    TableBuffer* b = as_buffer(object);
    b->ndim = 2;
    b->shape[0] = static_cast<Py_ssize_t>(table.rows);
    b->shape[1] = static_cast<Py_ssize_t>(table.cols);
    constexpr auto item = static_cast<Py_ssize_t>(sizeof(i64));
    // ValueTable counts its strides in values while the buffer protocol counts in bytes, so a
    // stride of 3 becomes 24. An empty table gets packed strides.
    b->strides[0] = empty ? static_cast<Py_ssize_t>(table.cols) * item : table.row_stride * item;
    b->strides[1] = empty ? item : table.col_stride * item;
    return object;
}

PyRef owned_column(std::vector<i64>&& values) {
    auto owned = std::make_unique<std::vector<i64>>(std::move(values));
    const std::size_t count = owned->size();
    // Taken before the unique_ptr is moved. Moving it leaves the vector on the heap where it was,
    // so the pointer stays valid.
    const i64* data = owned->data();
    PyRef object = new_buffer(nullptr, std::move(owned), count == 0 ? nullptr : data);
    TableBuffer* b = as_buffer(object);
    b->ndim = 1;
    b->shape[0] = static_cast<Py_ssize_t>(count);
    b->strides[0] = sizeof(i64);
    return object;
}

}  // namespace quendix::companion
