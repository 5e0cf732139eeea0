/*
 * Gives Python counts and extremes over int64 arrays while the scans themselves run without the
 * interpreter lock. Each function opens its arguments as held buffers, checks dimensions, element
 * type and lengths, and only then passes raw addresses and byte strides to the native routines.
 * The held buffers stay open until the function returns, so the memory remains valid during the
 * scan. Results are turned into Python objects after the lock is back.
 */
#include "companion/table_counts.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "companion/column_counts.h"
#include "companion/int64_buffer.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

// Accepts any strides, since both are passed on to the scan. The list gets one count per column,
// so a table without columns gives an empty list.
PyRef counts_of(PyObject* table) {
    const HeldBuffer buffer(table);
    const Py_buffer& v = buffer.view();
    if (v.ndim != 2 || !holds_int64(v)) {
        PyErr_SetString(PyExc_TypeError, "count_at_most_zero() needs a two-dimensional int64 array");
        throw PythonErrorSet{};
    }
    const auto rows = static_cast<std::size_t>(v.shape[0]);
    const auto cols = static_cast<std::size_t>(v.shape[1]);
    // The lambda reads just the raw buffer and the sizes taken beforehand, and touches no Python
    // object, as it runs without the lock.
    const std::vector<std::uint64_t> counts = without_gil([&](const CancelCheck&) {
        return count_at_most_zero(static_cast<const std::byte*>(v.buf), rows, cols, v.strides[0],
                                  v.strides[1]);
    });
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(cols)));
    for (std::size_t c = 0; c < cols; ++c) {
        // PyList_SET_ITEM takes over the reference, hence the release(). If a conversion throws
        // midway, the list is freed with its remaining slots still null, which lists allow.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(c),
                        PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(counts[c])).release());
    }
    return list;
}

// A 1-D int64 buffer of `rows` values, as a strided column.
StridedColumn row_column(const HeldBuffer& buffer, std::size_t rows, const char* name) {
    const Py_buffer& v = buffer.view();
    // The length has to match because the scan takes one row count for the table and the columns
    // together; a shorter column would be read past its end.
    if (v.ndim != 1 || !holds_int64(v) || static_cast<std::size_t>(v.shape[0]) != rows) {
        PyErr_Format(PyExc_ValueError,
                     "capacity_counts() needs %s as a one-dimensional int64 array of one "
                     "value per row",
                     name);
        throw PythonErrorSet{};
    }
    // The returned column merely points into the buffer, so `buffer` has to stay open for as long
    // as the column is used.
    return StridedColumn{static_cast<const std::byte*>(v.buf), v.strides[0]};
}

PyRef capacity_counts_of(PyObject* const* args, Py_ssize_t count) {
    if (count != 5) {
        PyErr_SetString(PyExc_TypeError, "capacity_counts(capacities, up, tail, head, index, /)");
        throw PythonErrorSet{};
    }
    // The table is opened first because its row count is what the four columns are checked
    // against.
    const HeldBuffer table(args[0]);
    const Py_buffer& v = table.view();
    if (v.ndim != 2 || !holds_int64(v)) {
        PyErr_SetString(PyExc_TypeError, "capacity_counts() needs a two-dimensional int64 array");
        throw PythonErrorSet{};
    }
    const auto rows = static_cast<std::size_t>(v.shape[0]);
    const auto cols = static_cast<std::size_t>(v.shape[1]);
    // Named locals rather than temporaries, because the strided columns below keep pointers into
    // them until the scan is over.
    const HeldBuffer up(args[1]), tail(args[2]), head(args[3]), index(args[4]);
    const StridedColumn up_column = row_column(up, rows, "up");
    const StridedColumn tail_column = row_column(tail, rows, "tail");
    const StridedColumn head_column = row_column(head, rows, "head");
    const StridedColumn index_column = row_column(index, rows, "index");
    const CapacityCounts counts = without_gil([&](const CancelCheck&) {
        return capacity_counts(static_cast<const std::byte*>(v.buf), rows, cols, v.strides[0], v.strides[1],
                               up_column, tail_column, head_column, index_column);
    });
    // The counts are converted to int64 one by one, so the bytes handed out have the element type
    // the header promises, whatever type the scan counts in. The bytes object is a copy, so the
    // vector may go afterwards.
    std::vector<std::int64_t> closed(counts.closed.begin(), counts.closed.end());
    PyRef closed_bytes = PyRef::owned_or_throw(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(closed.data()),
                                  static_cast<Py_ssize_t>(closed.size() * sizeof(std::int64_t))));
    // "O" makes the tuple take its own reference, and closed_bytes drops its own at the end. The
    // casts are needed because variadic arguments are not converted to the unsigned long long that
    // "K" reads.
    return PyRef::owned_or_throw(Py_BuildValue("(OKKKKKK)", closed_bytes.get(),
                                               static_cast<unsigned long long>(counts.at_most_zero),
                                               static_cast<unsigned long long>(counts.open_on_loops),
                                               static_cast<unsigned long long>(counts.index_one),
                                               static_cast<unsigned long long>(counts.index_above_zero),
                                               static_cast<unsigned long long>(counts.negative_rows),
                                               static_cast<unsigned long long>(counts.first_negative_row)));
}

PyRef extremes_of(PyObject* const* args, Py_ssize_t count) {
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError, "column_extremes(column, ..., /) needs a column");
        throw PythonErrorSet{};
    }
    std::deque<HeldBuffer> held;  // a held buffer does not move
    for (Py_ssize_t i = 0; i < count; ++i) held.emplace_back(args[i]);
    // The first column sets the length for the rest. If it is not one-dimensional, rows is 0 and
    // the check on its first pass through the loop refuses it.
    const auto rows =
        static_cast<std::size_t>(held.front().view().ndim == 1 ? held.front().view().shape[0] : 0);
    std::vector<StridedColumn> columns;
    for (const HeldBuffer& buffer : held) {
        const Py_buffer& v = buffer.view();
        // Zero rows are refused because an empty column has no least or greatest value to report.
        if (v.ndim != 1 || !holds_int64(v) || static_cast<std::size_t>(v.shape[0]) != rows || rows == 0) {
            PyErr_SetString(PyExc_ValueError,
                            "column_extremes() needs one-dimensional int64 arrays of one length, not empty");
            throw PythonErrorSet{};
        }
        columns.push_back(StridedColumn{static_cast<const std::byte*>(v.buf), v.strides[0]});
    }
    // One call covers all the columns, so their shared length is passed just once. The buffers in
    // `held` stay open throughout.
    const auto extremes = without_gil([&](const CancelCheck&) { return column_extremes(columns, rows); });
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(extremes.size())));
    // The pairs keep the order of the arguments: a column holding 4, -1 and 7 gives (-1, 7) at its
    // own position.
    for (std::size_t c = 0; c < extremes.size(); ++c) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(c),
                        PyRef::owned_or_throw(Py_BuildValue("(LL)", static_cast<long long>(extremes[c].first),
                                                            static_cast<long long>(extremes[c].second)))
                            .release());
    }
    return list;
}

}  // namespace

// The arguments come as a borrowed array with a count, so nothing here releases them. The work
// runs inside guarded because a C++ exception must not unwind into the interpreter's C code.
PyObject* column_extremes_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return extremes_of(args, count); });
}

PyObject* count_at_most_zero_fn(PyObject*, PyObject* table) {
    return guarded([&] { return counts_of(table); });
}

PyObject* capacity_counts_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return capacity_counts_of(args, count); });
}

}  // namespace quendix::companion
