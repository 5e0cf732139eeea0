/*
 * Turns the quendix record objects into Python dicts whose numeric columns are mostly views
 * straight into the record's memory. find_record_types has to succeed first, because the type
 * checks compare against the class pointers it stores, and a record is reached by a plain cast
 * once its type has matched. A Tables object then collects the entries, while the field, value and
 * supply helpers describe where a column starts and how far apart its values lie. Each view names
 * the record object as its owner, so an array made from it can outlive the caller's own reference.
 * Values that the record does not hold ready, such as node totals or arc numbers, are computed
 * into a vector that is handed to the buffer. Failures set a Python error and then throw.
 */
#include "companion/record_tables.h"

#include <optional>
#include <span>
#include <string>

#include "companion/table_buffer.h"
#include "logic/generator/splits.h"
#include "record_object.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"
#include "records/parsed_instance.h"
#include "released_gil.h"
#include "utils/arc_grouping.h"

namespace quendix::companion {

namespace {

// These stay null until find_record_types fills them, and nothing here releases them afterwards.
// While they are null, no object matches in is(), so the accessors report a type error rather than
// casting.
PyObject* network_type = nullptr;
PyObject* data_type = nullptr;
PyObject* parsed_type = nullptr;

// The cast is unchecked, so the caller must have matched the object's exact type first. The
// reference points into the Python object and is good only as long as that object is alive.
template <class Record>
const Record& record_in(PyObject* object) {
    return reinterpret_cast<const RecordObject<Record>*>(object)->record;
}

// A dict being filled with named entries.
class Tables {
public:
    Tables() : dict_(PyRef::owned_or_throw(PyDict_New())) {}
    void put(const char* name, PyRef value) {
        // PyDict_SetItemString takes its own reference to the value, so the one held by `value` is
        // dropped when put returns and the dict is left as the holder.
        check_status(PyDict_SetItemString(dict_.get(), name, value.get()));
    }
    void put_int(const char* name, i64 value) {
        put(name, PyRef::owned_or_throw(PyLong_FromLongLong(value)));
    }
    // Kept apart from put_int because an unsigned value above 2^63 - 1, which a seed may be, would
    // come out negative if it went through i64.
    void put_uint(const char* name, u64 value) {
        put(name, PyRef::owned_or_throw(PyLong_FromUnsignedLongLong(value)));
    }
    void put_bool(const char* name, bool value) {
        put(name, PyRef::new_reference_to(value ? Py_True : Py_False));
    }
    void put_float(const char* name, double value) {
        put(name, PyRef::owned_or_throw(PyFloat_FromDouble(value)));
    }
    void put_none(const char* name) { put(name, PyRef::new_reference_to(Py_None)); }
    // Moves the dict out, so this is the last call on a Tables object; a later put would have no
    // dict to write to.
    PyRef done() { return std::move(dict_); }

private:
    PyRef dict_;
};

// Exposes one member of an array of structs as a column: it starts at that member of the first row
// and steps by the size of the whole struct. With a struct of three i64 members, the second one
// starts at byte 8 and steps by 24. front() must not be called on an empty vector, hence the null.
template <class Struct, class Allocator>
PyRef field_view(PyObject* owner, const std::vector<Struct, Allocator>& rows, const i64 Struct::*field) {
    const void* first = rows.empty() ? nullptr : &(rows.front().*field);
    return column_view(owner, first, rows.size(), static_cast<std::ptrdiff_t>(sizeof(Struct)));
}

// The span itself may be a temporary, but the values it points to must belong to `owner` and must
// not be reallocated while the view exists.
PyRef values_view(PyObject* owner, std::span<const i64> values) {
    return column_view(owner, values.data(), values.size(), sizeof(i64));
}

// The keys lie in the map's pairs, so the step is the size of a pair. sizeof does not evaluate
// map.front(), which makes the expression valid for an empty map too.
PyRef supply_keys(PyObject* owner, const SupplyMap& map) {
    return column_view(owner, map.empty() ? nullptr : &map.front().first, map.size(),
                       static_cast<std::ptrdiff_t>(sizeof(map.front())));
}

// Starts at the `second` member of the first pair, with the same step as supply_keys, so entry i
// of both columns comes from the same pair.
PyRef supply_values(PyObject* owner, const SupplyMap& map) {
    return column_view(owner, map.empty() ? nullptr : &map.front().second, map.size(),
                       static_cast<std::ptrdiff_t>(sizeof(map.front())));
}

// Must run with the interpreter lock held, since it sets a Python error. The thrown PythonErrorSet
// carries no message of its own; the text is already in the error indicator.
[[noreturn]] void refuse(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw PythonErrorSet{};
}

// The partition as N x K; a row of another length is refused by name.
void put_partition(Tables& tables, PyObject* owner, const Partition& partition, u64 k) {
    const auto width = static_cast<std::size_t>(k);
    std::optional<ValueTable> table = rows_as_table(partition, width);
    // No table means the rows could not be read as one of width K, so the loop looks for the first
    // row to blame. With K = 3 and two values at node 7, the message reads "node 7 has 2
    // per-commodity values, not K = 3".
    if (!table) {
        for (std::size_t i = 0; i < partition.size(); ++i)
            if (partition.row(i).size() != width)
                refuse("node " + std::to_string(partition.keys[i]) + " has " +
                       std::to_string(partition.row(i).size()) +
                       " per-commodity values, not K = " + std::to_string(k));
    }
    // Key i belongs to row i, so the two entries have to be read together and in this order.
    tables.put("partition_nodes", values_view(owner, partition.keys));
    tables.put("partition", table_view(owner, *table));
}

// The tails and heads of (tail, head, index) triples.
template <class Allocator>
void put_triples(Tables& tables, PyObject* owner, const std::vector<Triple, Allocator>& arcs) {
    tables.put("tail", field_view(owner, arcs, &Triple::tail));
    tables.put("head", field_view(owner, arcs, &Triple::head));
}

void put_group(Tables& tables, PyObject* owner, const char* name, const char* vary_name,
               const std::optional<ValueTable>& table, const char* what) {
    // An empty optional means that the lists do not form a table with K columns. `what` only names
    // the quantity in the message.
    if (!table)
        refuse(std::string("the arcs' ") + what +
               " lists are not all K long (arc lines before the problem "
               "line, or read under another K)");
    tables.put(name, table_view(owner, *table));
    // The flag is the opposite of repeated(): it is false when one list serves for each arc, which
    // lets a reader avoid treating the full table as distinct rows.
    tables.put_bool(vary_name, !table->repeated());
}

// The generator's settings, as a generated record and a file's problem
// line both keep them.
template <class Settings>
void put_settings(Tables& tables, const Settings& s) {
    // The dict keys differ from the field names in two places: randomized_weights is published as
    // randomized_costs and cap_zero_param as zero_fraction. Both record kinds pass through here,
    // so a changed key changes in both dicts.
    tables.put_int("method", s.method);
    tables.put_bool("randomized_capacities", s.randomized_capacities);
    tables.put_bool("randomized_costs", s.randomized_weights);
    tables.put_bool("cap_zero", s.cap_zero);
    tables.put_float("zero_fraction", s.cap_zero_param);
    tables.put_uint("seed", s.seed);
}

// Produces the same set of keys as parsed_tables, so a reader can handle either dict alike. An
// entry added to one of them needs a counterpart in the other.
PyRef generated_tables(PyObject* object) {
    const MultiCommodityRecord& r = record_in<MultiCommodityRecord>(object);
    Tables tables;
    tables.put_uint("num_commodities", r.num_commodities);
    put_partition(tables, object, r.supply_partition, r.num_commodities);
    std::vector<i64> totals(r.supply_partition.size());
    for (std::size_t i = 0; i < totals.size(); ++i) {
        // The sum is unsigned because overflow of a signed sum is undefined, while unsigned
        // arithmetic wraps. The cast back keeps the bits: 2^63 - 1 plus 1 ends up as -2^63.
        u64 sum = 0;  // wrapping, as the file writer sums a node's values
        for (i64 v : r.supply_partition.row(i)) sum += static_cast<u64>(v);
        totals[i] = static_cast<i64>(sum);
    }
    // The totals are a local vector, so a view with the record as owner would dangle; the buffer
    // takes the vector over instead.
    tables.put("totals", owned_column(std::move(totals)));
    // The record keeps (tail, head) pairs and derives the parallel numbers.
    tables.put("tail", field_view(object, r.arcs, &Pair::tail));
    tables.put("head", field_view(object, r.arcs, &Pair::head));
    tables.put("up", values_view(object, r.input_capacities));
    // The ValueTable is a temporary. table_view copies its pointer, shape and strides, so just the
    // values it points to have to live as long as the record.
    put_group(tables, object, "capacities", "capacities_vary", r.capacity_table(), "capacity");
    put_group(tables, object, "costs", "costs_vary", r.cost_table(), "cost");
    put_settings(tables, r);
    // A generated record has no node list and no declared sizes. The keys are still present, as
    // None, to match the dict of a parsed file.
    tables.put_none("nodes");
    tables.put_none("declared_nodes");
    tables.put_none("declared_arcs");
    return tables.done();
}

PyRef parsed_tables(PyObject* object) {
    const ParsedInstanceRecord& r = record_in<ParsedInstanceRecord>(object);
    const MultiCommodityHeader& h = r.header;
    Tables tables;
    tables.put_uint("num_commodities", h.num_commodities);
    put_partition(tables, object, r.commodity_supply_demand_data, h.num_commodities);
    // Every node line sets both the total and the values, so the two maps
    // have the same keys in the same order.
    tables.put("totals", supply_values(object, r.supplies));
    put_triples(tables, object, r.edges);
    tables.put("up", values_view(object, r.capacities));
    put_group(tables, object, "capacities", "capacities_vary", capacity_table(r), "capacity");
    put_group(tables, object, "costs", "costs_vary", cost_table(r), "cost");
    put_settings(tables, h);
    tables.put("nodes", values_view(object, r.nodes));
    tables.put_int("declared_nodes", h.num_nodes);
    tables.put_int("declared_arcs", h.num_arcs);
    return tables.done();
}

// Needs the interpreter lock. The type name is cut at 200 characters by the format.
[[noreturn]] void wrong_type(PyObject* object, const char* expected) {
    PyErr_Format(PyExc_TypeError, "expected %s, not %.200s", expected, Py_TYPE(object)->tp_name);
    throw PythonErrorSet{};
}

// Compares the exact type, so an instance of a subclass is refused. The accessors rely on this
// before they cast the object to a RecordObject.
bool is(PyObject* object, PyObject* type) { return reinterpret_cast<PyObject*>(Py_TYPE(object)) == type; }

}  // namespace

// Returns false with a Python error set when the import or an attribute lookup fails. The
// references obtained are kept, so the classes stay alive for later comparisons.
bool find_record_types() {
    PyRef quendix = PyRef::owned_or_null(PyImport_ImportModule("quendix"));
    if (!quendix) return false;
    network_type = PyObject_GetAttrString(quendix.get(), "NetworkInstance");
    data_type = PyObject_GetAttrString(quendix.get(), "MultiCommodityData");
    parsed_type = PyObject_GetAttrString(quendix.get(), "ParsedMulticommodityInstance");
    return network_type != nullptr && data_type != nullptr && parsed_type != nullptr;
}

// The reference is borrowed from `object`; the caller has to keep the object alive while using it.
const NetworkRecord& network_record(PyObject* object) {
    if (!is(object, network_type)) wrong_type(object, "a quendix.NetworkInstance");
    return record_in<NetworkRecord>(object);
}

// The record is passed on as an rvalue, so the caller should treat its own as emptied afterwards.
// data_type must already be set.
PyRef wrap_generated(MultiCommodityRecord&& record) {
    return wrap_record(reinterpret_cast<PyTypeObject*>(data_type), std::move(record));
}

// Each column here is a view into the record and nothing is copied. The supplies have their own
// node column, so they are matched to nodes through supply_nodes, not by position in `nodes`.
PyRef network_tables(PyObject* object) {
    const NetworkRecord& r = network_record(object);
    Tables tables;
    tables.put_int("num_nodes", r.num_nodes);
    tables.put_int("num_arcs", r.num_arcs);
    tables.put("nodes", values_view(object, r.nodes));
    tables.put("supply_nodes", supply_keys(object, r.supplies));
    tables.put("supplies", supply_values(object, r.supplies));
    tables.put("tail", field_view(object, r.edges, &Arc::tail));
    tables.put("head", field_view(object, r.edges, &Arc::head));
    tables.put("low", field_view(object, r.edges, &Arc::low));
    tables.put("up", field_view(object, r.edges, &Arc::up));
    tables.put("cost", field_view(object, r.edges, &Arc::cost));
    tables.put("index", field_view(object, r.edges, &Arc::index));
    return tables.done();
}

PyRef commodity_tables(PyObject* object) {
    if (is(object, data_type)) return generated_tables(object);
    if (is(object, parsed_type)) return parsed_tables(object);
    // wrong_type does not return, which is why no return statement follows.
    wrong_type(object, "a quendix.MultiCommodityData or quendix.ParsedMulticommodityInstance");
}

PyRef heterogeneity(PyObject* record, PyObject* instance) {
    double value = 0.0;
    if (is(record, parsed_type)) {
        // The totals of a parsed file come from the file itself, so a second instance would be
        // ambiguous and is refused rather than ignored.
        if (instance != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "a file's heterogeneity is measured against its own node totals");
            throw PythonErrorSet{};
        }
        const ParsedInstanceRecord& r = record_in<ParsedInstanceRecord>(record);
        // The measure reads plain C++ data, so other Python threads may run meanwhile. The record
        // stays alive through the caller's reference to `record`.
        value = without_gil([&](const CancelCheck&) {
            return commodity_demand_heterogeneity(r.commodity_supply_demand_data, r.supplies);
        });
    } else if (is(record, data_type)) {
        if (!is(instance, network_type))
            wrong_type(instance, "the quendix.NetworkInstance the data was made from");
        const MultiCommodityRecord& r = record_in<MultiCommodityRecord>(record);
        const NetworkRecord& n = record_in<NetworkRecord>(instance);
        // Measured against another instance's supplies, the number would
        // mean nothing.
        std::optional<std::string> mismatch;
        // The mismatch is carried out of the lambda because raising a Python error needs the lock,
        // which is not held inside. The 0.0 is a filler that is dropped when refuse throws.
        value = without_gil([&](const CancelCheck&) {
            mismatch = mismatch_with(r, n);
            return mismatch ? 0.0 : commodity_demand_heterogeneity(r.supply_partition, n.supplies);
        });
        if (mismatch) refuse(*mismatch);
    } else {
        wrong_type(record, "a quendix.MultiCommodityData or quendix.ParsedMulticommodityInstance");
    }
    return PyRef::owned_or_throw(PyFloat_FromDouble(value));
}

// A parsed record stores the number in each triple, so a view is enough. A generated one has to
// build the column, which costs a pass over the arcs on each call.
PyRef arc_index(PyObject* object) {
    if (is(object, parsed_type)) {
        const ParsedInstanceRecord& r = record_in<ParsedInstanceRecord>(object);
        return field_view(object, r.edges, &Triple::index);
    }
    if (!is(object, data_type))
        wrong_type(object, "a quendix.MultiCommodityData or quendix.ParsedMulticommodityInstance");
    // The generated record keeps (tail, head) pairs and derives the numbers.
    const MultiCommodityRecord& r = record_in<MultiCommodityRecord>(object);
    std::vector<i64> index(r.arcs.size());
    // The triples are a local result, so their numbers are copied out. The loop pairs them by
    // position and relies on numbered_arcs giving one triple per arc in the order of r.arcs.
    const std::vector<Triple> numbered = numbered_arcs(r);
    for (std::size_t p = 0; p < index.size(); ++p) index[p] = numbered[p].index;
    return owned_column(std::move(index));
}

}  // namespace quendix::companion
