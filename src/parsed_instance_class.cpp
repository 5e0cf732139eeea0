/*
 * Presents a ParsedInstanceRecord to Python as a class with read-only attributes plus the shared
 * topology methods. Scalars come mostly from the record's header, while arc data comes from edges,
 * which already holds numbered triples. Per-commodity values are fetched arc by arc through
 * capacity_list and cost_list, and are offered either as dicts keyed by triple or flattened into
 * one list. The flattened views run commodity by commodity, so the same index refers to the same
 * commodity and arc in both. Records enter through wrap_parsed_instance, which moves them into the
 * Python object.
 */
#include "base/memory_budget.h"
#include "record_classes.h"
#include "record_object.h"
#include "record_views.h"
#include "result_converters.h"
#include "utils/arc_grouping.h"

namespace quendix {

namespace {

using R = ParsedInstanceRecord;

// The stored edges are grouped as they are, so the resulting positions index r.edges directly and
// can be passed on to capacity_list or cost_list.
ArcIndexMap positions_by_pair(const R& r) { return arc_index_map(std::span<const Triple>(r.edges)); }

// Triples are unique and numbered 0, 1, ... within their pair, so walking
// the pair groups visits them in ascending order.
template <ValueRow (*List)(const R&, std::size_t)>
PyRef lists_by_triple(const R& r) {
    // List is a compile-time argument, capacity_list or cost_list, and is called once per arc with
    // the arc's position. The dict's insertion order follows the groups, not the order of the
    // edges attribute.
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    const ArcIndexMap groups = positions_by_pair(r);
    for (u64 p : groups.positions)
        result::set_item(dict.get(), result::triple(r.edges[p]), result::integer_list(List(r, p)));
    return dict;
}

// The member pointer selects which end is read, so start_nodes and end_nodes share this body. Both
// follow the order of edges, so entry p of each describes the same arc.
template <i64 Triple::*End>
PyRef arc_ends(const R& r) {
    return result::list_of(r.edges.size(), [&](std::size_t p) { return result::integer(r.edges[p].*End); });
}

std::size_t commodity_count(const R& r) { return static_cast<std::size_t>(r.header.num_commodities); }

// Here the arc changes fastest: two commodities and arcs A, B give (0,A), (0,B), (1,A), (1,B).
// MultiCommodityData lists the attribute of the same name the other way round, so indices do not
// carry over between the two classes.
PyRef commodity_edges(const R& r) {
    return commodity_edge_list(r.edges, commodity_count(r), EdgeOrder::commodity_major);
}

PyRef commodity_bundle_capacities(const R& r) {
    const std::size_t arc_count = r.edges.size();
    // Without arcs the result is empty whatever K is, and from here on arc_count is at least 1, as
    // the division by it below requires.
    if (arc_count == 0) return PyRef::owned_or_throw(PyList_New(0));
    const std::size_t k_count = commodity_count(r);
    // A list slot and an int object per item.
    ensure_allocatable(k_count * arc_count, sizeof(PyObject*) + sizeof(PyLongObject));
    // One row is fetched per arc up front; asking inside the loop below would repeat the call for
    // each of the K commodities. Each row must hold at least K values, because it is indexed by
    // commodity.
    std::vector<ValueRow> lists(arc_count);
    for (std::size_t p = 0; p < arc_count; ++p) lists[p] = capacity_list(r, p);
    return result::list_of(k_count * arc_count, [&](std::size_t i) {
        // Splits the flat index into commodity and arc. With 3 arcs, item 4 gives k = 1 and p = 1,
        // the second arc of the second commodity.
        std::size_t k = i / arc_count, p = i % arc_count;
        return result::integer(lists[p][k]);
    });
}

// The counts are those of the header, not the lengths of nodes or edges, so code that walks the
// lists should use the lists' own lengths.
PyRef num_nodes(const R& r) { return result::integer(r.header.num_nodes); }
PyRef num_arcs(const R& r) { return result::integer(r.header.num_arcs); }
PyRef num_commodities(const R& r) { return result::unsigned_integer(r.header.num_commodities); }
PyRef randomized_capacities(const R& r) { return result::boolean(r.header.randomized_capacities); }
PyRef randomized_weights(const R& r) { return result::boolean(r.header.randomized_weights); }
PyRef nodes(const R& r) { return result::integer_list(r.nodes); }
PyRef edges(const R& r) { return result::triple_list(r.edges); }
PyRef supplies(const R& r) { return result::int_dict(r.supplies); }
// Holds a list per node, whereas supplies holds a single total; both are converted from separately
// stored maps, and neither is computed from the other here.
PyRef commodity_supply_demand_data(const R& r) {
    return result::int_list_dict(r.commodity_supply_demand_data);
}
// One value per arc, independent of K. The values per commodity are in commodity_capacities and
// commodity_bundle_capacities.
PyRef capacities(const R& r) { return result::integer_list(r.capacities); }
PyRef method(const R& r) { return result::integer(r.header.method); }
PyRef cap_zero(const R& r) { return result::boolean(r.header.cap_zero); }
PyRef cap_zero_param(const R& r) { return result::floating(r.header.cap_zero_param); }
PyRef seed(const R& r) { return result::unsigned_integer(r.header.seed); }
PyRef parallel(const R& r) { return result::boolean(r.parallel); }
PyRef arc_indices(const R& r) { return result::arc_index_dict(positions_by_pair(r)); }

// Each row instantiates record_getter with one conversion function, so a new attribute needs a
// function of the same signature and a row ahead of the all-null terminator. Null setters keep the
// attributes read-only.
PyGetSetDef properties[] = {
    {"num_nodes", record_getter<R, num_nodes>, nullptr, "N from the problem line.", nullptr},
    {"num_arcs", record_getter<R, num_arcs>, nullptr, "M from the problem line.", nullptr},
    {"num_commodities", record_getter<R, num_commodities>, nullptr, "K from the problem line.", nullptr},
    {"randomized_capacities", record_getter<R, randomized_capacities>, nullptr,
     "Whether capacities vary per commodity.", nullptr},
    {"randomized_weights", record_getter<R, randomized_weights>, nullptr, "Whether costs vary per commodity.",
     nullptr},
    {"nodes", record_getter<R, nodes>, nullptr, "Distinct node IDs in order of first appearance.", nullptr},
    {"edges", record_getter<R, edges>, nullptr, "(tail, head, index) of every arc.", nullptr},
    {"supplies", record_getter<R, supplies>, nullptr, "Node ID -> total supply/demand.", nullptr},
    {"commodity_supply_demand_data", record_getter<R, commodity_supply_demand_data>, nullptr,
     "Node ID -> per-commodity supplies/demands.", nullptr},
    {"capacities", record_getter<R, capacities>, nullptr, "Each arc's capacity (its up bound).", nullptr},
    {"commodity_capacities", record_getter<R, lists_by_triple<capacity_list>>, nullptr,
     "(tail, head, index) -> per-commodity capacities.", nullptr},
    {"commodity_weights", record_getter<R, lists_by_triple<cost_list>>, nullptr,
     "(tail, head, index) -> per-commodity costs.", nullptr},
    {"commodity_edges", record_getter<R, commodity_edges>, nullptr,
     "(commodity, tail, head, index) for every commodity and arc, commodity-major.", nullptr},
    {"start_nodes", record_getter<R, arc_ends<&Triple::tail>>, nullptr, "Tail of every arc.", nullptr},
    {"end_nodes", record_getter<R, arc_ends<&Triple::head>>, nullptr, "Head of every arc.", nullptr},
    {"method", record_getter<R, method>, nullptr, "Partitioning method number.", nullptr},
    {"cap_zero", record_getter<R, cap_zero>, nullptr, "Whether capacity zeroing was on.", nullptr},
    {"cap_zero_param", record_getter<R, cap_zero_param>, nullptr, "Capacity-zeroing fraction.", nullptr},
    {"seed", record_getter<R, seed>, nullptr, "Seed from the problem line.", nullptr},
    {"parallel", record_getter<R, parallel>, nullptr, "Whether some (tail, head) pair has two or more arcs.",
     nullptr},
    {"arc_indices", record_getter<R, arc_indices>, nullptr, "(tail, head) -> arc positions.", nullptr},
    {"commodity_bundle_capacities", record_getter<R, commodity_bundle_capacities>, nullptr,
     "Per-commodity capacities flattened commodity-major.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Null until the class is first requested; only parsed_instance_type() uses it.
PyTypeObject* type_slot = nullptr;

}  // namespace

// Both exec_module and wrap_parsed_instance obtain the class here. The size, the deallocator and
// the method table are all instantiated for the same R and have to change together.
PyTypeObject* parsed_instance_type() {
    return record_type(
        type_slot,
        {"builtins.ParsedMulticommodityInstance", "A multi-commodity instance read back from a file.",
         sizeof(RecordObject<R>), dealloc_record<R>, properties, topology_methods<R>});
}

// The record's vectors and maps are handed over by move, so wrapping a large instance need not
// duplicate them, and the caller gives up its contents.
PyRef wrap_parsed_instance(ParsedInstanceRecord&& record) {
    return wrap_record(parsed_instance_type(), std::move(record));
}

}  // namespace quendix
