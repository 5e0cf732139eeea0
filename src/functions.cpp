/*
 * Binds the generator, the file readers and writer and the graph maps to Python. A call enters
 * through the trampoline of its row in kRows, which passes the row and the raw arguments to
 * call_function; the row's wrapper then turns them into C++ values, does the work and converts the
 * result back. Most wrappers do the work with the GIL released, so arguments are converted before
 * that step and results or errors after it. Wrappers report failure by throwing or by returning
 * NULL with the Python exception set. The method table is generated from kRows, so a new function
 * needs a parameter list, a wrapper and a row.
 */
#include "functions.h"

#include <utility>

#include "arg_converters.h"
#include "docstrings.h"
#include "errors.h"
#include "logic/generator/generator.h"
#include "logic/generator/splits.h"
#include "record_classes.h"
#include "released_gil.h"
#include "result_converters.h"
#include "signature_defaults.h"
#include "utils/graph_maps.h"
#include "utils/min_reader.h"
#include "utils/multi_commodity_reader.h"
#include "utils/multi_commodity_writer.h"

namespace quendix {

namespace {

// The defaults of the optional parameters, here and in the splits. The
// docstrings' signature lines show them; the stub's are checked against
// those by stubtest (tests/test_stubs.py).
constexpr GeneratorSettings kDefaults{};

// These checks stop the build when a docstring and kDefaults disagree. A new optional parameter
// needs its own line here, as nothing in this list finds a missing one.
static_assert(signature::documents(docs::split_supplies_beta_binomial, "concentration_param",
                                   kDefaults.concentration_param));
static_assert(signature::documents(docs::split_supplies_beta_binomial, "seed", kDefaults.seed));
static_assert(signature::documents(docs::generate_multi_commodity_data, "randomize_caps",
                                   kDefaults.randomize_caps));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cap_a", kDefaults.cap_a));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cap_b", kDefaults.cap_b));
static_assert(signature::documents(docs::generate_multi_commodity_data, "randomize_costs",
                                   kDefaults.randomize_costs));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cost_a", kDefaults.cost_a));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cost_b", kDefaults.cost_b));
static_assert(signature::documents(docs::generate_multi_commodity_data, "concentration_param",
                                   kDefaults.concentration_param));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cap_zero", kDefaults.cap_zero));
static_assert(signature::documents(docs::generate_multi_commodity_data, "cap_zero_param",
                                   kDefaults.cap_zero_param));
static_assert(signature::documents(docs::generate_multi_commodity_data, "seed", kDefaults.seed));

// The order of names is the order of positional arguments, and each name doubles as its position.
// Required parameters must come first, because kRows uses the position of the first optional one
// as the required count: concentration_param is at 2 in BetaBinomialArgs, so two arguments are
// required.
QUENDIX_PARAMETERS(LoadMinArgs, path);
QUENDIX_PARAMETERS(UniformArgs, data, num_commodities);
QUENDIX_PARAMETERS(SpreadArgs, data, num_commodities, seed);
QUENDIX_PARAMETERS(BetaBinomialArgs, data, num_commodities, concentration_param, seed);
QUENDIX_PARAMETERS(HeterogeneityArgs, partition, original);
QUENDIX_PARAMETERS(GenerateArgs, instance, num_commodities, method, randomize_caps, cap_a, cap_b,
                   randomize_costs, cost_a, cost_b, concentration_param, cap_zero, cap_zero_param, seed);
QUENDIX_PARAMETERS(SaveArgs, path, instance, multi_data);
QUENDIX_PARAMETERS(LoadMultiArgs, path);
QUENDIX_PARAMETERS(AdjacencyArgs, nodes, edges);
QUENDIX_PARAMETERS(IncidenceArgs, nodes, edges);

PyObject* load_min_instance(Arguments& a) {
    std::string path = a.get<arg::text>(LoadMinArgs::path);
    // The lambda touches no Python object, which it must not do without the GIL; path is already a
    // C++ string. An error comes back as a value and is raised only once the GIL is held again.
    auto read = without_gil([&](const CancelCheck& cancel) { return read_min_file(path, cancel); });
    // With PyExc_OSError, a failed system call gets the matching subclass: errno 2 becomes
    // FileNotFoundError. An error without an errno stays a plain OSError. release() hands the new
    // reference to the caller.
    return wrap_network_instance(take_or_raise(std::move(read), PyExc_OSError)).release();
}

PyObject* split_supplies_uniform(Arguments& a) {
    SupplyMap data = a.get<arg::int_dict>(UniformArgs::data);
    u64 k = a.get<arg::unsigned_integer>(UniformArgs::num_commodities);
    // The split returns a plain value and not an Outcome, so there is no take_or_raise here; a
    // failure inside it has to travel as a C++ exception.
    Partition partition =
        without_gil([&](const CancelCheck& cancel) { return split_uniform(data, k, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* split_supplies_spread(Arguments& a) {
    SupplyMap data = a.get<arg::int_dict>(SpreadArgs::data);
    u64 k = a.get<arg::unsigned_integer>(SpreadArgs::num_commodities);
    u64 seed = a.get<arg::unsigned_integer>(SpreadArgs::seed);
    Partition partition =
        without_gil([&](const CancelCheck& cancel) { return split_spread(data, k, seed, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* split_supplies_beta_binomial(Arguments& a) {
    using P = BetaBinomialArgs;
    SupplyMap data = a.get<arg::int_dict>(P::data);
    u64 k = a.get<arg::unsigned_integer>(P::num_commodities);
    // An omitted argument falls back to the same kDefaults constant that the static_asserts
    // compare with the docstring, so the documented and the used default stay one value.
    double concentration = a.get_or<arg::floating>(P::concentration_param, kDefaults.concentration_param);
    u64 seed = a.get_or<arg::unsigned_integer>(P::seed, kDefaults.seed);
    Partition partition = without_gil(
        [&](const CancelCheck& cancel) { return split_beta_binomial(data, k, concentration, seed, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* compute_commodity_demand_heterogeneity(Arguments& a) {
    IntListMap partition = a.get<arg::int_list_dict>(HeterogeneityArgs::partition);
    SupplyMap original = a.get<arg::int_dict>(HeterogeneityArgs::original);
    // The cancel check is unused because the computation takes none: once begun, it cannot be
    // interrupted midway.
    const double value =
        without_gil([&](const CancelCheck&) { return commodity_demand_heterogeneity(partition, original); });
    return result::floating(value).release();
}

PyObject* generate_multi_commodity_data(Arguments& a) {
    using P = GenerateArgs;
    // Bound as a const reference, so this function neither copies the network nor can change it
    // through this name.
    const NetworkRecord& network = a.get<arg::network_instance>(P::instance);
    GeneratorSettings s;
    s.num_commodities = a.get<arg::unsigned_integer>(P::num_commodities);
    // Python passes the method as a number. The docstring promises 0 for spread, 1 for uniform and
    // 2 for beta-binomial, so renumbering SplitMethod would change what existing callers get.
    s.method = static_cast<SplitMethod>(a.get<arg::signed_integer>(P::method));
    s.randomize_caps = a.get_or<arg::boolean>(P::randomize_caps, kDefaults.randomize_caps);
    s.cap_a = a.get_or<arg::floating>(P::cap_a, kDefaults.cap_a);
    s.cap_b = a.get_or<arg::floating>(P::cap_b, kDefaults.cap_b);
    s.randomize_costs = a.get_or<arg::boolean>(P::randomize_costs, kDefaults.randomize_costs);
    s.cost_a = a.get_or<arg::floating>(P::cost_a, kDefaults.cost_a);
    s.cost_b = a.get_or<arg::floating>(P::cost_b, kDefaults.cost_b);
    s.concentration_param = a.get_or<arg::floating>(P::concentration_param, kDefaults.concentration_param);
    s.cap_zero = a.get_or<arg::boolean>(P::cap_zero, kDefaults.cap_zero);
    s.cap_zero_param = a.get_or<arg::floating>(P::cap_zero_param, kDefaults.cap_zero_param);
    s.seed = a.get_or<arg::unsigned_integer>(P::seed, kDefaults.seed);
    MultiCommodityRecord data = without_gil([&](const CancelCheck& cancel) {
        // The quendix:: prefix selects the generator itself; this wrapper has the same name in the
        // anonymous namespace.
        return quendix::generate_multi_commodity_data(network, s, cancel);
    });
    return wrap_multi_commodity_data(std::move(data)).release();
}

PyObject* save_multi_commodity_instance(Arguments& a) {
    std::string path = a.get<arg::text>(SaveArgs::path);
    const NetworkRecord& network = a.get<arg::network_instance>(SaveArgs::instance);
    const MultiCommodityRecord& data = a.get<arg::multi_commodity_data>(SaveArgs::multi_data);
    auto written = without_gil(
        [&](const CancelCheck& cancel) { return write_multi_commodity_file(path, network, data, cancel); });
    // There is no value to keep. The call is made for its effect on failure, when it sets the
    // Python error and throws, so that None is returned only after a successful write.
    take_or_raise(std::move(written), PyExc_OSError);
    Py_RETURN_NONE;
}

PyObject* load_multi_commodity_instance(Arguments& a) {
    std::string path = a.get<arg::text>(LoadMultiArgs::path);
    auto read =
        without_gil([&](const CancelCheck& cancel) { return read_multi_commodity_file(path, cancel); });
    // A failed read throws inside take_or_raise, so the wrapping step only ever sees a complete
    // record, which it receives by move.
    return wrap_parsed_instance(take_or_raise(std::move(read), PyExc_RuntimeError)).release();
}

// Builds both dicts with the same converter, so the two halves of the tuple have the same shape.
// If the second conversion throws, the PyRef of the first drops its dict.
template <class V>
PyObject* in_out_tuple(const InOutMaps<V>& maps, PyRef (*to_dict)(const ListMap<V>&)) {
    PyRef incoming = to_dict(maps.incoming);
    PyRef outgoing = to_dict(maps.outgoing);
    // PyTuple_Pack takes references of its own, hence get() and not release(), which would leak
    // both dicts. It returns NULL with the error set if the tuple cannot be made.
    return PyTuple_Pack(2, incoming.get(), outgoing.get());
}

PyObject* get_adjacency_mapping(Arguments& a) {
    std::vector<i64> nodes = a.get<arg::integer_list>(AdjacencyArgs::nodes);
    std::vector<Pair> edges = a.get<arg::pair_list>(AdjacencyArgs::edges);
    // Runs with the GIL held and without a cancel check, unlike the generator calls. The temporary
    // maps live until the whole return expression is done, so passing them by reference is valid.
    return in_out_tuple(adjacency_mapping(nodes, edges), result::int_list_dict);
}

PyObject* get_incidence_mapping(Arguments& a) {
    std::vector<i64> nodes = a.get<arg::integer_list>(IncidenceArgs::nodes);
    std::vector<Triple> edges = a.get<arg::triple_list>(IncidenceArgs::edges);
    return in_out_tuple(incidence_mapping(nodes, edges), result::triple_list_dict);
}

// Each row: name, docstring, parameters, and how many of them are required
// (the position of the first optional one).
constexpr FunctionRow kRows[] = {
    {"load_min_instance", docs::load_min_instance, LoadMinArgs::names, LoadMinArgs::count, LoadMinArgs::count,
     load_min_instance},
    {"split_supplies_uniform", docs::split_supplies_uniform, UniformArgs::names, UniformArgs::count,
     UniformArgs::count, split_supplies_uniform},
    {"split_supplies_spread", docs::split_supplies_spread, SpreadArgs::names, SpreadArgs::count,
     SpreadArgs::count, split_supplies_spread},
    {"split_supplies_beta_binomial", docs::split_supplies_beta_binomial, BetaBinomialArgs::names,
     BetaBinomialArgs::count, BetaBinomialArgs::concentration_param, split_supplies_beta_binomial},
    {"compute_commodity_demand_heterogeneity", docs::compute_commodity_demand_heterogeneity,
     HeterogeneityArgs::names, HeterogeneityArgs::count, HeterogeneityArgs::count,
     compute_commodity_demand_heterogeneity},
    {"generate_multi_commodity_data", docs::generate_multi_commodity_data, GenerateArgs::names,
     GenerateArgs::count, GenerateArgs::randomize_caps, generate_multi_commodity_data},
    {"save_multi_commodity_instance", docs::save_multi_commodity_instance, SaveArgs::names, SaveArgs::count,
     SaveArgs::count, save_multi_commodity_instance},
    {"load_multi_commodity_instance", docs::load_multi_commodity_instance, LoadMultiArgs::names,
     LoadMultiArgs::count, LoadMultiArgs::count, load_multi_commodity_instance},
    {"get_adjacency_mapping", docs::get_adjacency_mapping, AdjacencyArgs::names, AdjacencyArgs::count,
     AdjacencyArgs::count, get_adjacency_mapping},
    {"get_incidence_mapping", docs::get_incidence_mapping, IncidenceArgs::names, IncidenceArgs::count,
     IncidenceArgs::count, get_incidence_mapping},
};

// Taken from the table, so adding a row also adds its trampoline and its method entry.
constexpr std::size_t kRowCount = std::size(kRows);

// CPython passes a module function no hint of which table entry was called, so the row number is
// compiled into a separate function per row. Index 1, for example, leads to
// split_supplies_uniform.
template <std::size_t I>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(kRows[I], args, nargs, kwnames);
}

// Expands to one entry per index, 0 to 9 for the ten rows. The flags tell CPython the real
// signature of the trampoline, which PyCFunction does not describe; the cast through void (*)()
// keeps compilers from warning about the mismatch.
template <std::size_t... I>
std::array<PyMethodDef, kRowCount> make_defs(std::index_sequence<I...>) {
    return {PyMethodDef{kRows[I].name,
                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<I>)),
                        METH_FASTCALL | METH_KEYWORDS, kRows[I].doc}...};
}

// Static and not const, because CPython takes a mutable PyMethodDef pointer and function objects
// keep it for as long as they live. There is no null entry at the end, so users must go by the
// size.
std::array<PyMethodDef, kRowCount> defs = make_defs(std::make_index_sequence<kRowCount>{});

}  // namespace

// Both spans have the same length and order: entry i of one describes the same function as entry i
// of the other.
std::span<const FunctionRow> function_rows() { return kRows; }
std::span<PyMethodDef> function_defs() { return defs; }

}  // namespace quendix
