/*
 * Turns native values into new Python objects, with the lock held because every step calls the
 * interpreter. Scalars are built first, then placed in lists and tuples, which in turn become the
 * values and keys of dicts. A PyRef owns each container while it is filled, so an exception
 * part-way drops what was built so far. Long integer lists and dicts of lists draw their items
 * from a table of shared ints.
 */
#include "result_converters.h"

#include <vector>

namespace quendix::result {

PyRef integer(i64 value) { return PyRef::owned_or_throw(PyLong_FromLongLong(value)); }
PyRef unsigned_integer(u64 value) { return PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(value)); }
PyRef floating(double value) { return PyRef::owned_or_throw(PyFloat_FromDouble(value)); }
PyRef boolean(bool value) { return PyRef::new_reference_to(value ? Py_True : Py_False); }

// Shares one int object among the equal values of a result, for values in
// a window around zero (where most amounts lie): a result of millions of
// small ints then costs a reference count each instead of an allocation.
// Below this many values a result is cheaper to build without the table.
constexpr std::size_t kSharedIntsThreshold = 4096;

class SharedInts {
public:
    SharedInts() = default;
    SharedInts(const SharedInts&) = delete;
    SharedInts& operator=(const SharedInts&) = delete;
    ~SharedInts() {
        // Slots never asked for are still null, hence the X form. Only the table's own references
        // go here; lists filled from it keep theirs.
        for (PyObject* object : slots_) Py_XDECREF(object);
    }

    // Returns a new reference in both cases, so the caller need not know whether the object is
    // shared. The window is -32768 to 32767: -32768 maps to slot 0 and 32767 to slot 65535.
    PyObject* get(i64 value) {
        if (value < -kHalfWindow || value >= kHalfWindow) {
            PyObject* object = PyLong_FromLongLong(value);
            if (object == nullptr) throw PythonErrorSet{};
            return object;
        }
        // Allocated on the first value inside the window, so a result of large values alone never
        // pays for the 65536 slots.
        if (slots_.empty()) slots_.assign(2 * kHalfWindow, nullptr);
        PyObject*& slot = slots_[static_cast<std::size_t>(value + kHalfWindow)];
        if (slot == nullptr) {
            slot = PyLong_FromLongLong(value);
            if (slot == nullptr) throw PythonErrorSet{};
        }
        return Py_NewRef(slot);
    }

private:
    static constexpr i64 kHalfWindow = 1 << 15;
    std::vector<PyObject*> slots_;
};

// Takes the table from the caller, so that several lists can share one.
static PyRef integer_list(std::span<const i64> values, SharedInts& ints) {
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ints.get(values[i]));
    return list;
}

PyRef integer_list(std::span<const i64> values) {
    // The table lasts for this call only, and the finished list holds its own references.
    if (values.size() >= kSharedIntsThreshold) {
        SharedInts ints;
        return integer_list(values, ints);
    }
    // Runs of equal values share one int object, which saves most of the
    // work for lists such as a capacity repeated per commodity.
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(values.size())));
    // Borrowed: the list owns the object. For 5, 5, 7 the second 5 reuses the first object and 7
    // gets a new one. Null on the first pass, which keeps values[i - 1] from being read at i = 0.
    PyObject* previous = nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item;
        if (previous != nullptr && values[i] == values[i - 1]) {
            item = Py_NewRef(previous);
        } else {
            item = PyLong_FromLongLong(values[i]);
            if (item == nullptr) throw PythonErrorSet{};
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        previous = item;
    }
    return list;
}

PyRef integer_list(const ValueRow& row) {
    if (!row.repeated()) return integer_list(row.contiguous());
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(row.size)));
    // An empty row has no row[0] to convert.
    if (row.size == 0) return list;
    PyRef value = integer(row[0]);
    for (std::size_t i = 0; i < row.size; ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(value.get()));
    return list;
}

PyRef unsigned_list(std::span<const u64> values) {
    return list_of(values.size(), [&](std::size_t i) { return unsigned_integer(values[i]); });
}

PyRef pair(i64 a, i64 b) {
    // Both ints exist before the tuple does, and release() hands them over because
    // PyTuple_SET_ITEM steals the reference.
    PyRef first = integer(a), second = integer(b);
    PyRef tuple = PyRef::owned_or_throw(PyTuple_New(2));
    PyTuple_SET_ITEM(tuple.get(), 0, first.release());
    PyTuple_SET_ITEM(tuple.get(), 1, second.release());
    return tuple;
}

PyRef triple(const Triple& t) {
    PyRef tail = integer(t.tail), head = integer(t.head), index = integer(t.index);
    PyRef tuple = PyRef::owned_or_throw(PyTuple_New(3));
    PyTuple_SET_ITEM(tuple.get(), 0, tail.release());
    PyTuple_SET_ITEM(tuple.get(), 1, head.release());
    PyTuple_SET_ITEM(tuple.get(), 2, index.release());
    return tuple;
}

PyRef triple_list(std::span<const Triple> values) {
    return list_of(values.size(), [&](std::size_t i) { return triple(values[i]); });
}

void set_item(PyObject* dict, const PyRef& key, const PyRef& value) {
    // Unlike the list and tuple macros, PyDict_SetItem takes references of its own, so the
    // caller's PyRefs still release theirs.
    check_status(PyDict_SetItem(dict, key.get(), value.get()));
}

PyRef int_dict(const SupplyMap& map) {
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (const auto& [key, value] : map) set_item(dict.get(), integer(key), integer(value));
    return dict;
}

PyRef int_list_dict(const IntListMap& map) {
    // Declared first so it is destroyed last, also when a conversion throws.
    CollectorPause pause;
    // One table serves every row, so a value in the window that recurs across rows is a single
    // object.
    SharedInts ints;
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (std::size_t i = 0; i < map.size(); ++i)
        set_item(dict.get(), integer(map.keys[i]), integer_list(map.row(i), ints));
    return dict;
}

PyRef triple_list_dict(const ListMap<Triple>& map) {
    CollectorPause pause;
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (std::size_t i = 0; i < map.size(); ++i)
        set_item(dict.get(), integer(map.keys[i]), triple_list(map.row(i)));
    return dict;
}

PyRef arc_index_dict(const ArcIndexMap& map) {
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (std::size_t i = 0; i < map.size(); ++i)
        set_item(dict.get(), pair(map.pairs[i].tail, map.pairs[i].head), unsigned_list(map.row(i)));
    return dict;
}

}  // namespace quendix::result
