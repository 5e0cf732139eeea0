// The shared machinery of the module's read-only record classes: an object
// that owns one native record, heap types made from a spec, and getters
// that build a new Python object from the record on every read.
#pragma once

#include <new>
#include <utility>

#include "errors.h"
#include "py_ref.h"
#include "result_converters.h"

namespace quendix {

template <class Record>
struct RecordObject {
    PyObject ob_base;  // what PyObject_HEAD declares
    Record record;
};

template <class Record>
const Record& record_of(PyObject* self) {
    return reinterpret_cast<RecordObject<Record>*>(self)->record;
}

template <class Record>
void dealloc_record(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<RecordObject<Record>*>(self)->record.~Record();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// A new instance of `type` owning `record`; throws PythonErrorSet on failure.
template <class Record>
PyRef wrap_record(PyTypeObject* type, Record&& record) {
    if (type == nullptr) throw PythonErrorSet{};
    PyRef object = PyRef::owned_or_throw(type->tp_alloc(type, 0));
    new (&reinterpret_cast<RecordObject<Record>*>(object.get())->record) Record(std::move(record));
    return object;
}

// Property getter calling Get(const Record&) -> PyRef.
template <class Record, auto Get>
PyObject* record_getter(PyObject* self, void*) {
    result::CollectorPause pause;
    return guarded([&] { return Get(record_of<Record>(self)).release(); });
}

// Method without arguments calling Get(const Record&) -> PyRef.
template <class Record, auto Get>
PyObject* record_method(PyObject* self, PyObject*) {
    result::CollectorPause pause;
    return guarded([&] { return Get(record_of<Record>(self)).release(); });
}

struct RecordTypeSpec {
    const char* name;  // "builtins.<Name>"
    const char* doc;
    int basic_size;
    destructor dealloc;
    PyGetSetDef* properties;
    PyMethodDef* methods;  // may be null
};

// Creates the heap type once; later calls return the same object. Returns
// NULL with an exception set when the type cannot be created.
PyTypeObject* record_type(PyTypeObject*& slot, const RecordTypeSpec& spec);

}  // namespace quendix
