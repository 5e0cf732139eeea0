/*
 * Presents a MultiCommodityRecord to Python as a class with read-only attributes. Each attribute
 * is a function from the record to a Python object, adapted by record_getter and listed in the
 * property table. Plain fields are converted directly, while per-commodity costs and capacities
 * come from tables that the record derives, and arc triples come from numbered_arcs. These views
 * share one arc position p, which selects both the arc and its table row. Native code moves a
 * record in through wrap_multi_commodity_data and reads it back through multi_commodity_record_of.
 */
#include "base/memory_budget.h"
#include "record_classes.h"
#include "record_object.h"
#include "record_views.h"
#include "result_converters.h"
#include "utils/arc_grouping.h"

namespace quendix {

namespace {

using R = MultiCommodityRecord;

// The (tail, head) -> positions map of the record's arcs.
ArcIndexMap positions_by_pair(const std::vector<Triple>& arcs) {
    return arc_index_map(std::span<const Triple>(arcs));
}

// A group's K values per arc, derived from its table.
template <ValueTable (R::*Table)() const>
PyRef lists_by_position(const R& r) {
    // The table is derived once per call and then read row by row. Which table it is depends on
    // the member pointer given as template argument, so costs and capacities share this body.
    const ValueTable table = (r.*Table)();
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (std::size_t p = 0; p < r.num_arcs(); ++p)
        result::set_item(dict.get(), result::unsigned_integer(p), result::integer_list(table.row(p)));
    return dict;
}

// The arcs are numbered 0, 1, ... within their pair, so walking the pair
// groups visits the triples in ascending order.
template <ValueTable (R::*Table)() const>
PyRef lists_by_triple(const R& r) {
    // Position p from the groups indexes both arcs and table, so both must keep the record's arc
    // order. For arcs (1,2), (3,4), (1,2) the triples are (1,2,0), (3,4,0), (1,2,1), and the dict
    // receives positions 0, 2, 1.
    const ValueTable table = (r.*Table)();
    const std::vector<Triple> arcs = numbered_arcs(r);
    const ArcIndexMap groups = positions_by_pair(arcs);
    PyRef dict = PyRef::owned_or_throw(PyDict_New());
    for (u64 p : groups.positions)
        result::set_item(dict.get(), result::triple(arcs[p]), result::integer_list(table.row(p)));
    return dict;
}

PyRef supply_partition(const R& r) { return result::int_list_dict(r.supply_partition); }
PyRef method(const R& r) { return result::integer(r.method); }

// One row of `weight` before its arc items: a list slot and a list object.
constexpr std::size_t kListRowBytes = sizeof(PyObject*) + sizeof(PyListObject) + 16;

// In arc-major order the commodity changes fastest: two commodities and arcs A, B give (0,A),
// (1,A), (0,B), (1,B). The items therefore line up with those of capacities.
PyRef commodity_edges(const R& r) {
    return commodity_edge_list(numbered_arcs(r), static_cast<std::size_t>(r.num_commodities),
                               EdgeOrder::arc_major);
}

// Repeats the input capacities and not the per-commodity table: with K = 2, capacities 5 and 7
// give [5, 5, 7, 7]. The list is sized from num_arcs() but filled from input_capacities, so the
// two lengths must agree for each slot to be set exactly once.
PyRef capacities(const R& r) {
    const std::size_t k_count = static_cast<std::size_t>(r.num_commodities);
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(k_count * r.num_arcs())));
    Py_ssize_t slot = 0;
    for (i64 up : r.input_capacities) {
        PyRef value = result::integer(up);
        // All K slots of an arc share one integer object. PyList_SET_ITEM takes over a reference,
        // so each slot needs its own; the one held by value is dropped at the end of the pass.
        for (std::size_t k = 0; k < k_count; ++k) PyList_SET_ITEM(list.get(), slot++, Py_NewRef(value.get()));
    }
    return list;
}

PyRef weight(const R& r) {
    // K rows even without arcs: K alone sizes this result.
    ensure_allocatable(r.num_commodities, kListRowBytes);
    // K is narrowed and the cost table derived only after the budget check has accepted K rows.
    // With K = 3 and no arcs the result is still three empty lists.
    const std::size_t k_count = static_cast<std::size_t>(r.num_commodities);
    const ValueTable costs = r.cost_table();
    // The table is stored by arc and the result is grouped by commodity, so this transposes:
    // weight[k][p] is read from costs.at(p, k).
    return result::list_of(k_count, [&](std::size_t k) {
        return result::list_of(r.num_arcs(), [&](std::size_t p) { return result::integer(costs.at(p, k)); });
    });
}

PyRef num_commodities(const R& r) { return result::unsigned_integer(r.num_commodities); }
PyRef randomized_capacities(const R& r) { return result::boolean(r.randomized_capacities); }
PyRef randomized_weights(const R& r) { return result::boolean(r.randomized_weights); }
PyRef cap_zero(const R& r) { return result::boolean(r.cap_zero); }
PyRef cap_zero_param(const R& r) { return result::floating(r.cap_zero_param); }
PyRef seed(const R& r) { return result::unsigned_integer(r.seed); }
PyRef parallel(const R& r) { return result::boolean(r.parallel); }
PyRef arc_indices(const R& r) {
    // The positions count arcs in record order, so they are the same numbers that key
    // weights_by_arc and capacities_by_arc.
    const std::vector<Triple> arcs = numbered_arcs(r);
    return result::arc_index_dict(positions_by_pair(arcs));
}

// The null setters make Python reject assignment to these attributes. The descriptors built from
// the table keep pointers into it, so it must have static lifetime, and the all-null row marks its
// end.
PyGetSetDef properties[] = {
    {"supply_partition", record_getter<R, supply_partition>, nullptr,
     "Node ID -> per-commodity supplies/demands.", nullptr},
    {"method", record_getter<R, method>, nullptr,
     "Partitioning method (0 spread, 1 uniform, 2 beta-binomial).", nullptr},
    {"commodity_edges", record_getter<R, commodity_edges>, nullptr,
     "(commodity, tail, head, index) for every arc and commodity, arc-major.", nullptr},
    {"capacities", record_getter<R, capacities>, nullptr, "Each arc's input capacity, K times per arc.",
     nullptr},
    {"weight", record_getter<R, weight>, nullptr, "Cost matrix: weight[k][p].", nullptr},
    {"weights_by_arc", record_getter<R, lists_by_position<&R::cost_table>>, nullptr,
     "Arc position -> per-commodity costs.", nullptr},
    {"capacities_by_arc", record_getter<R, lists_by_position<&R::capacity_table>>, nullptr,
     "Arc position -> per-commodity capacities.", nullptr},
    {"commodity_capacities", record_getter<R, lists_by_triple<&R::capacity_table>>, nullptr,
     "(tail, head, index) -> per-commodity capacities.", nullptr},
    {"commodity_weights", record_getter<R, lists_by_triple<&R::cost_table>>, nullptr,
     "(tail, head, index) -> per-commodity costs.", nullptr},
    {"num_commodities", record_getter<R, num_commodities>, nullptr, "Number of commodities K.", nullptr},
    {"randomized_capacities", record_getter<R, randomized_capacities>, nullptr,
     "Whether capacities were drawn per commodity.", nullptr},
    {"randomized_weights", record_getter<R, randomized_weights>, nullptr,
     "Whether costs were drawn per commodity.", nullptr},
    {"cap_zero", record_getter<R, cap_zero>, nullptr, "Whether capacity zeroing was requested.", nullptr},
    {"cap_zero_param", record_getter<R, cap_zero_param>, nullptr, "Fraction of arcs closed per commodity.",
     nullptr},
    {"seed", record_getter<R, seed>, nullptr, "The generator's seed.", nullptr},
    {"parallel", record_getter<R, parallel>, nullptr, "Whether the source network has parallel arcs.",
     nullptr},
    {"arc_indices", record_getter<R, arc_indices>, nullptr, "(tail, head) -> arc positions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Null at start and passed to record_type on each request for the class. Module setup and record
// wrapping both go through multi_commodity_data_type() instead of reading this directly, so
// neither depends on the other having run first.
PyTypeObject* type_slot = nullptr;

}  // namespace

// May yield null, which exec_module treats as a failed import. The object size and the deallocator
// must be given for the same record type, since the object carries a C++ record that has to be
// destroyed. The final null means that this class has no methods.
PyTypeObject* multi_commodity_data_type() {
    return record_type(type_slot, {"builtins.MultiCommodityData", "A generated multi-commodity data set.",
                                   sizeof(RecordObject<R>), dealloc_record<R>, properties, nullptr});
}

// Consumes the record: the caller should not rely on its contents afterwards.
PyRef wrap_multi_commodity_data(MultiCommodityRecord&& record) {
    return wrap_record(multi_commodity_data_type(), std::move(record));
}

// Gives a reference instead of a copy, so the caller must keep the Python object alive while using
// it.
const MultiCommodityRecord& multi_commodity_record_of(PyObject* object) { return record_of<R>(object); }

}  // namespace quendix
