/*
 * Presents a NetworkRecord to Python as a class with read-only attributes plus the shared topology
 * methods. Most list attributes are projections of the single edges vector, so index i means the
 * same arc in edges, arcs, capacities and weights. The property table binds each conversion
 * function through record_getter, and wrap_network_instance and network_record_of move records
 * into and out of the Python side.
 */
#include "record_classes.h"
#include "record_object.h"
#include "record_views.h"
#include "result_converters.h"
#include "utils/arc_grouping.h"

namespace quendix {

namespace {

using R = NetworkRecord;

// This and num_arcs report stored fields and do not count the nodes or edges lists, so nothing
// here forces a count to equal the length of its list.
PyRef num_nodes(const R& r) { return result::integer(r.num_nodes); }
PyRef num_arcs(const R& r) { return result::integer(r.num_arcs); }
PyRef nodes(const R& r) { return result::integer_list(r.nodes); }
PyRef edges(const R& r) {
    return result::list_of(r.edges.size(), [&](std::size_t i) { return wrap_edge(r.edges[i]); });
}
PyRef supplies(const R& r) { return result::int_dict(r.supplies); }
PyRef arcs(const R& r) {
    return result::list_of(r.edges.size(), [&](std::size_t i) {
        const Arc& a = r.edges[i];
        return result::triple({a.tail, a.head, a.index});
    });
}
PyRef capacities(const R& r) {
    return result::list_of(r.edges.size(), [&](std::size_t i) { return result::integer(r.edges[i].up); });
}
PyRef weights(const R& r) {
    return result::list_of(r.edges.size(), [&](std::size_t i) { return result::integer(r.edges[i].cost); });
}
PyRef parallel(const R& r) { return result::boolean(r.parallel); }
PyRef num_parallel_arc_pairs(const R& r) { return result::unsigned_integer(r.num_parallel_arc_pairs); }
// Groups the arcs themselves, without building triples first. Arcs (1,2), (3,4), (1,2) put
// positions 0 and 2 under (1,2) and position 1 under (3,4).
PyRef arc_indices(const R& r) { return result::arc_index_dict(arc_index_map(std::span<const Arc>(r.edges))); }

PyGetSetDef properties[] = {
    {"num_nodes", record_getter<R, num_nodes>, nullptr, "Node count declared by the problem line.", nullptr},
    {"num_arcs", record_getter<R, num_arcs>, nullptr, "Arc count declared by the problem line.", nullptr},
    {"nodes", record_getter<R, nodes>, nullptr, "Distinct node IDs in order of first occurrence.", nullptr},
    {"edges", record_getter<R, edges>, nullptr, "The arcs as Edge objects, in file order.", nullptr},
    {"supplies", record_getter<R, supplies>, nullptr, "Node ID -> supply (negative: demand).", nullptr},
    {"arcs", record_getter<R, arcs>, nullptr, "(tail, head, index) of every arc.", nullptr},
    {"capacities", record_getter<R, capacities>, nullptr, "Upper bound of every arc.", nullptr},
    {"weights", record_getter<R, weights>, nullptr, "Cost of every arc.", nullptr},
    {"parallel", record_getter<R, parallel>, nullptr, "Whether some (tail, head) pair has two or more arcs.",
     nullptr},
    {"num_parallel_arc_pairs", record_getter<R, num_parallel_arc_pairs>, nullptr,
     "Number of (tail, head) pairs with two or more arcs.", nullptr},
    {"arc_indices", record_getter<R, arc_indices>, nullptr, "(tail, head) -> arc positions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Starts null; network_instance_type() hands it to record_type on each call.
PyTypeObject* type_slot = nullptr;

}  // namespace

// Passing topology_methods<R> is what gives the class its methods; the instantiation must match
// the record type used for the size and the deallocator.
PyTypeObject* network_instance_type() {
    return record_type(type_slot,
                       {"builtins.NetworkInstance", "A single-commodity min-cost flow instance.",
                        sizeof(RecordObject<R>), dealloc_record<R>, properties, topology_methods<R>});
}

PyRef wrap_network_instance(NetworkRecord&& record) {
    return wrap_record(network_instance_type(), std::move(record));
}

// The reference is valid only as long as the Python object lives, so callers hold on to the object
// while they read the record.
const NetworkRecord& network_record_of(PyObject* object) { return record_of<R>(object); }

}  // namespace quendix
