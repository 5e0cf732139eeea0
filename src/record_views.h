// Views more than one record class offers, written once: the `topology`
// method over a record's `edges`, and the (commodity, tail, head, index)
// list of `commodity_edges` in either order.
#pragma once

#include <span>
#include <vector>

#include "base/core_types.h"
#include "base/memory_budget.h"
#include "docstrings.h"
#include "record_object.h"
#include "result_converters.h"

namespace quendix {

// (tail, head) of every arc in `edges`, parallel arcs kept.
template <class Record>
PyRef record_topology(const Record& r) {
    return result::list_of(r.edges.size(),
                           [&](std::size_t p) { return result::pair(r.edges[p].tail, r.edges[p].head); });
}

// The method table of a record class with `edges`: topology() only.
template <class Record>
PyMethodDef topology_methods[] = {
    {"topology", record_method<Record, record_topology<Record>>, METH_NOARGS, docs::topology},
    {nullptr, nullptr, 0, nullptr},
};

enum class EdgeOrder { commodity_major, arc_major };

// Python's share of one item of a K x arcs list of 4-tuples: its list slot
// and the tuple with its GC header. The native records hold 16 bytes per
// item, so a record that fits can still make a result that does not.
inline constexpr std::size_t kCommodityEdgeBytes =
    sizeof(PyObject*) + sizeof(PyTupleObject) + 3 * sizeof(PyObject*) + 16;

// (commodity, tail, head, index) for every commodity k < k_count and arc.
// k_count x arcs cannot overflow: the caller's record holds that many values.
// The K commodity numbers and each arc's three ints are shared by the
// tuples that use them.
inline PyRef commodity_edge_list(std::span<const Triple> arcs, std::size_t k_count, EdgeOrder order) {
    const std::size_t arc_count = arcs.size();
    ensure_allocatable(k_count * arc_count, kCommodityEdgeBytes);
    PyRef list = PyRef::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(k_count * arc_count)));
    if (arc_count == 0) return list;
    Py_ssize_t slot = 0;
    auto put = [&](PyObject* commodity, const PyRef* ends) {
        PyObject* tuple = PyTuple_Pack(4, commodity, ends[0].get(), ends[1].get(), ends[2].get());
        if (tuple == nullptr) throw PythonErrorSet{};
        PyList_SET_ITEM(list.get(), slot++, tuple);
    };
    if (order == EdgeOrder::arc_major) {
        PyRef commodities =
            result::list_of(k_count, [](std::size_t k) { return result::unsigned_integer(k); });
        for (const Triple& arc : arcs) {
            const PyRef ends[3] = {result::integer(arc.tail), result::integer(arc.head),
                                   result::integer(arc.index)};
            for (std::size_t k = 0; k < k_count; ++k) put(PyList_GET_ITEM(commodities.get(), k), ends);
        }
        return list;
    }
    std::vector<PyRef> ends;
    ends.reserve(3 * arc_count);
    for (const Triple& arc : arcs) {
        ends.push_back(result::integer(arc.tail));
        ends.push_back(result::integer(arc.head));
        ends.push_back(result::integer(arc.index));
    }
    for (std::size_t k = 0; k < k_count; ++k) {
        PyRef commodity = result::unsigned_integer(k);
        for (std::size_t p = 0; p < arc_count; ++p) put(commodity.get(), &ends[3 * p]);
    }
    return list;
}

}  // namespace quendix
