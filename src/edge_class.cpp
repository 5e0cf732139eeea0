/*
 * Presents a C++ Arc to Python as a read-only Edge object holding its own copy, whose type is
 * obtained through record_type and a static slot.
 */
#include "record_classes.h"
#include "record_object.h"
#include "result_converters.h"

namespace quendix {

namespace {

// The member pointer is a template argument, so each property gets a plain function of its own for
// record_getter.
template <i64 Arc::*Field>
PyRef field(const Arc& arc) {
    return result::integer(arc.*Field);
}

// The null setters make assignment raise AttributeError, and the all-null row ends the table for
// CPython.
PyGetSetDef edge_properties[] = {
    {"tail", record_getter<Arc, field<&Arc::tail>>, nullptr, "Node where the arc starts.", nullptr},
    {"head", record_getter<Arc, field<&Arc::head>>, nullptr, "Node where the arc ends.", nullptr},
    {"low", record_getter<Arc, field<&Arc::low>>, nullptr, "Lower flow bound.", nullptr},
    {"up", record_getter<Arc, field<&Arc::up>>, nullptr, "Upper flow bound (the capacity).", nullptr},
    {"cost", record_getter<Arc, field<&Arc::cost>>, nullptr, "Cost per unit of flow.", nullptr},
    {"index", record_getter<Arc, field<&Arc::index>>, nullptr,
     "Number of the arc among the arcs with the same tail and head.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* edge_type_slot = nullptr;

}  // namespace

PyTypeObject* edge_type() {
    return record_type(edge_type_slot,
                       {"builtins.Edge", "An arc of a NetworkInstance.", sizeof(RecordObject<Arc>),
                        dealloc_record<Arc>, edge_properties, nullptr});
}

// The explicit copy leaves the caller's arc untouched.
PyRef wrap_edge(const Arc& arc) { return wrap_record(edge_type(), Arc(arc)); }

}  // namespace quendix
