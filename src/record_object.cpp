/*
 * Builds a record class's heap type from its spec on the first call and keeps it in the caller's
 * slot, so later calls return it without reading the spec.
 */
#include "record_object.h"

#include <vector>

namespace quendix {

PyTypeObject* record_type(PyTypeObject*& slot, const RecordTypeSpec& spec) {
    if (slot != nullptr) return slot;
    std::vector<PyType_Slot> slots = {
        {Py_tp_doc, const_cast<char*>(spec.doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)},
        {Py_tp_getset, spec.properties},
    };
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    slots.push_back({0, nullptr});
    PyType_Spec type_spec = {
        spec.name, spec.basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots.data(),
    };
    // A failed creation leaves the slot null, so the next call tries again.
    slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    return slot;
}

}  // namespace quendix
