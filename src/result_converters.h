// Native value -> new Python object, one converter per result kind. Maps
// become dicts filled in ascending key order. Each throws PythonErrorSet
// when the interpreter cannot build the object.
#pragma once

#include <span>

#include "base/list_map.h"
#include "py_ref.h"
#include "records/network.h"
#include "records/value_table.h"

namespace quendix::result {

PyRef integer(i64 value);
PyRef unsigned_integer(u64 value);
PyRef floating(double value);
PyRef boolean(bool value);
PyRef integer_list(std::span<const i64> values);
// A table row as a list; a repeated value is one int object K times.
PyRef integer_list(const ValueRow& row);
PyRef unsigned_list(std::span<const u64> values);
PyRef pair(i64 a, i64 b);
PyRef triple(const Triple& t);
PyRef triple_list(std::span<const Triple> values);
PyRef int_dict(const SupplyMap& map);
PyRef int_list_dict(const IntListMap& map);
PyRef triple_list_dict(const ListMap<Triple>& map);
PyRef arc_index_dict(const ArcIndexMap& map);

// A new list of `size` items, item i made by make(i).
template <class Make>
PyRef list_of(std::size_t size, Make&& make) {
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(size)));
    for (std::size_t i = 0; i < size; ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make(i).release());
    return list;
}

// Keeps the cyclic garbage collector from running while a result of
// millions of fresh containers is built (none of them can form a cycle);
// the collector's previous state is restored.
class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

// Inserts key -> value into a dict.
void set_item(PyObject* dict, const PyRef& key, const PyRef& value);

}  // namespace quendix::result
