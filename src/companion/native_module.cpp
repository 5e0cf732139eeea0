// quendix_tools._native: what the companion package needs from native code,
// starting with the record tables behind quendix_tools.arrays. Failures
// become Python exceptions through the quendix module's translator
// (errors.h), compiled in here too.
#include "base/internal_error.h"
#include "companion/generate_and_save.h"
#include "companion/line_survey.h"
#include "companion/max_flow.h"
#include "companion/network_simplex.h"
#include "companion/record_tables.h"
#include "companion/table_buffer.h"
#include "companion/table_counts.h"
#include "companion/text_rows.h"
#include "errors.h"

namespace quendix::companion {

namespace {

// A METH_O entry: the interpreter checks that there is exactly one argument and passes it as a
// borrowed reference. guarded turns the outcome of the inner call into what the C API expects, a
// new reference or null with a Python exception set, so no C++ exception crosses into the
// interpreter.
PyObject* network_tables_fn(PyObject*, PyObject* instance) {
    return guarded([&] { return network_tables(instance); });
}

PyObject* commodity_tables_fn(PyObject*, PyObject* record) {
    return guarded([&] { return commodity_tables(record); });
}

PyObject* arc_index_fn(PyObject*, PyObject* record) {
    return guarded([&] { return arc_index(record); });
}

// METH_FASTCALL leaves the number of arguments to the function, so it is checked before args[0] is
// read. This happens outside guarded, which is why the error is set by hand and null returned
// instead of throwing.
PyObject* heterogeneity_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count < 1 || count > 2) {
        PyErr_SetString(PyExc_TypeError, "heterogeneity(record, instance=None, /)");
        return nullptr;
    }
    // args[1] exists only when count is 2, so count is tested before the read:
    // heterogeneity(record) arrives with count 1 and passes None as the instance.
    return guarded([&] { return heterogeneity(args[0], count == 2 ? args[1] : Py_None); });
}

PyObject* render_rows_fn(PyObject*, PyObject* parts) {
    return guarded([&] { return render_rows(parts); });
}

// A METH_FASTCALL entry: args points to count borrowed references that are valid for the length of
// the call. The two go on together because the array has no end mark, so only count tells how far
// it may be read.
PyObject* write_rows_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return write_rows(args, count); });
}

PyObject* write_groups_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return write_groups(args, count); });
}

PyObject* write_columns_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return write_columns(args, count); });
}

PyObject* write_node_rows_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return write_node_rows(args, count); });
}

PyObject* write_arc_lines_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return write_arc_lines(args, count); });
}

PyObject* order_by_key_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return order_by_key(args, count); });
}

PyObject* raise_internal_error_fn(PyObject*, PyObject* message) {
    // The return type is spelled out because the body has no return statement: left to deduction
    // it would be void, where the callable is meant to yield a PyRef like the others.
    return guarded([&]() -> PyRef {
        const char* text = PyUnicode_AsUTF8(message);
        // PyUnicode_AsUTF8 gives null with a Python exception already set, for instance when
        // message is not a str; PythonErrorSet lets that exception through in place of an
        // InternalError.
        if (text == nullptr) throw PythonErrorSet{};
        throw InternalError(text);
    });
}

// The flag in a row must match the parameters of its function: METH_O calls it with the module and
// one argument, METH_FASTCALL with the module, an array and a count. The latter has a parameter
// more than PyCFunction, hence the casts, and a cast hides a wrong signature until the call
// misreads its arguments. In each text, the part before the line of two dashes is the signature
// Python shows for the function, so it has to follow a change of parameters. The row of nulls ends
// the table.
PyMethodDef functions[] = {
    {"network_tables", network_tables_fn, METH_O,
     "network_tables(instance, /)\n--\n\nThe arc and node tables of a NetworkInstance as a dict of buffers."},
    {"commodity_tables", commodity_tables_fn, METH_O,
     "commodity_tables(record, /)\n--\n\nThe tables of a MultiCommodityData or ParsedMulticommodityInstance "
     "as a dict of buffers and values."},
    {"arc_index", arc_index_fn, METH_O,
     "arc_index(record, /)\n--\n\nThe parallel number of every arc of a multi-commodity record."},
    {"heterogeneity", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(heterogeneity_fn)),
     METH_FASTCALL,
     "heterogeneity(record, instance=None, /)\n--\n\nThe commodity-demand heterogeneity of a record's "
     "partition."},
    {"survey_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(survey_lines_fn)),
     METH_FASTCALL,
     "survey_lines(path, chunk_bytes=0, road=0, /)\n--\n\nLine kinds, field counts and bound checks of a "
     "text "
     "instance "
     "file, as a dict; chunk_bytes > 0 cuts it into chunks that long on several threads (for tests), 0 "
     "leaves "
     "that to the file's size; road 1 to 3 holds the loop over ASCII lines to the baseline "
     "instructions, popcnt or AVX2 (for tests; 0 takes the best the processor has). Every way gives the same "
     "dict."},
    {"column_extremes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(column_extremes_fn)),
     METH_FASTCALL,
     "column_extremes(column, ..., /)\n--\n\nPer one-dimensional int64 column (one length, at least one "
     "value, any strides), its least and greatest value, in one pass on every core."},
    {"count_at_most_zero", count_at_most_zero_fn, METH_O,
     "count_at_most_zero(table, /)\n--\n\nPer column of a 2-D int64 array, how many values are 0 or less."},
    {"capacity_counts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(capacity_counts_fn)),
     METH_FASTCALL,
     "capacity_counts(capacities, up, tail, head, index, /)\n--\n\nIn one pass over a 2-D int64 table of "
     "capacities and its rows' up, tail, head and parallel index (int64 columns, any strides): (closed, "
     "at_most_zero, open_on_loops, index_one, index_above_zero, negative_rows, first_negative_row), closed "
     "the bytes of one native int64 count per column of the rows where the value or the row's up is 0 or "
     "less, first_negative_row the number of rows when no value is below 0."},
    {"render_rows", render_rows_fn, METH_O,
     "render_rows(parts, /)\n--\n\nLines of text from bytes literals and int64 columns of one length."},
    {"write_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_rows_fn)), METH_FASTCALL,
     "write_rows(fd, parts, /)\n--\n\nThe lines of parts formatted on every core and written to fd in order; "
     "the number of bytes written."},
    {"write_groups", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_groups_fn)),
     METH_FASTCALL,
     "write_groups(fd, counts, head, term, tail, /)\n--\n\nFor each group g: a head line, counts[g] term "
     "lines "
     "and a tail line, formatted on every core and written to fd in order; the number of bytes written."},
    {"write_columns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_columns_fn)),
     METH_FASTCALL,
     "write_columns(fd, table, negate, /)\n--\n\nOne line per column of a 2-D int64 array, its values "
     "space-separated (negated when negate is true), written at fd's position in a regular file; the number "
     "of bytes written."},
    {"write_node_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_node_rows_fn)),
     METH_FASTCALL,
     "write_node_rows(fd, out_arcs, out_start, in_arcs, in_start, usable, supplies, commodity, /)\n--\n\nThe "
     "node rows of one commodity of the LP file, formatted on every core and written to fd in order; (bytes "
     "written, whether a row said 0 zero)."},
    {"write_arc_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_arc_lines_fn)),
     METH_FASTCALL,
     "write_arc_lines(fd, layout, arcs, capacities, costs, tail, head, rhs, row, relation, /)\n--\n\nThe "
     "lines of the arcs in one of the export layouts (a line or a row per commodity that may use an arc), "
     "formatted on every core and written to fd in order; (bytes written, whether a row said 0 zero)."},
    {"order_by_key", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(order_by_key_fn)),
     METH_FASTCALL,
     "order_by_key(keys, bins, order, /)\n--\n\nFills order with the positions of keys by key, equal keys in "
     "position order (a counting sort); every key lies in [0, bins)."},
    {"min_cost_flow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(min_cost_flow_fn)),
     METH_FASTCALL,
     "min_cost_flow(tail, head, capacity, bound, cost, supply, stop, /)\n--\n\nThe min-cost flow of one "
     "commodity by the network simplex, without the interpreter lock: int64 columns (any strides), arc a "
     "carrying at most min(capacity[a], bound[a]) (bound may be None); stop, a writable byte array or None, "
     "stops the solve when another thread sets it. Returns (\"optimal\", cost), (\"infeasible\", None) or "
     "(\"stopped\", None); raises ValueError for input it cannot solve exactly in 64 bits."},
    {"max_flow_network", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(max_flow_network_fn)),
     METH_FASTCALL,
     "max_flow_network(tail, head, nodes, /)\n--\n\nThe arcs' layout that the maximum flows of every "
     "commodity of a file share (int64 columns, any strides; nodes numbered 0 .. nodes - 1), made once "
     "without the interpreter lock, as an opaque object for max_flow_cut; raises ValueError for an arc end "
     "outside the nodes or more arcs than it can number."},
    {"max_flow_cut", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(max_flow_cut_fn)),
     METH_FASTCALL,
     "max_flow_cut(network, capacity, bound, supply, limit, side, stop, /)\n--\n\nThe maximum flow of one "
     "commodity on a max_flow_network from its supply nodes to its demand nodes, without the interpreter "
     "lock (several commodities may share the network on threads): int64 columns (any strides), arc a "
     "carrying at most min(capacity[a], bound[a], limit) (bound may be None), self-loops nothing; side, a "
     "writable array of one byte a node, gets 1 for the nodes the residual network reaches from the "
     "supplies. Returns (\"optimal\", flow) or (\"stopped\", None) when stop is set; raises ValueError "
     "for input it cannot hold exactly in 64 bits."},
    {"generate_and_save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generate_and_save_fn)),
     METH_FASTCALL,
     "generate_and_save(instance, path, num_commodities, method, randomize_caps, cap_a, cap_b, "
     "randomize_costs, "
     "cost_a, cost_b, concentration_param, cap_zero, cap_zero_param, seed, /)\n--\n\n"
     "quendix.generate_multi_commodity_data with these arguments (every one given, in its order) and "
     "quendix.save_multi_commodity_instance of the result to path, in one call: the file is written while "
     "the tables are filled, without the interpreter lock. Returns the MultiCommodityData; the file holds "
     "the bytes the save writes. Raises what those two raise; on failure the file may be left partly "
     "written."},
    {"raise_internal_error", raise_internal_error_fn, METH_O,
     "raise_internal_error(message, /)\n--\n\nRaises InternalError(message) the way native work does on a "
     "violated precondition: a C++ InternalError, turned into the Python type by the translator both "
     "extension modules share."},
    {nullptr, nullptr, 0, nullptr},
};

// Fills the newly created module, returning 0 for success or -1 with an exception set, which makes
// the import fail. The record types are looked up first, so when that fails nothing has been added
// to the module yet.
int exec_module(PyObject* module) {
    if (!find_record_types()) return -1;
    PyTypeObject* buffer_type = table_buffer_type();
    if (buffer_type == nullptr) return -1;
    // PyModule_AddObjectRef takes a reference of its own and leaves the caller's alone, unlike
    // PyModule_AddObject, which steals one on success.
    if (PyModule_AddObjectRef(module, "TableBuffer", reinterpret_cast<PyObject*>(buffer_type)) < 0) return -1;
    // The very type the quendix module raises (errors.h).
    PyObject* internal_error = internal_error_type();
    if (internal_error == nullptr) return -1;
    // The result of the call, 0 or -1, already follows the convention of an exec slot, so it goes
    // back unchanged.
    return PyModule_AddObjectRef(module, "InternalError", internal_error);
}

// The interpreter creates the module from its definition first and then calls exec_module through
// this list. Py_MOD_GIL_NOT_USED tells a free-threaded interpreter that importing the module need
// not turn the lock back on, so the functions may run at the same time on several threads and must
// not count on that lock to guard shared data. The zero entry ends the list.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The 0 is the size of the per-module state: there is none, and a negative size would rule out
// initialisation through slots. The three nulls at the end are the hooks for traversing, clearing
// and freeing such state. The definition and the tables it points to are static because the
// interpreter keeps using them after the import.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native helpers of quendix_tools.",
    0,
    functions,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace quendix::companion

// The import looks for PyInit_ followed by the module's name, so _native gives the doubled
// underscore, and the two names have to change together. PyModuleDef_Init returns the prepared
// definition rather than a finished module; the interpreter then creates the module and runs its
// slots.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&quendix::companion::module_def); }
