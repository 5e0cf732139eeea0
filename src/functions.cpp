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
#include "utils/graph_maps.h"
#include "utils/min_reader.h"
#include "utils/multi_commodity_reader.h"
#include "utils/multi_commodity_writer.h"

namespace quendix {

namespace {

PyObject* load_min_instance(Arguments& a) {
    std::string path = a.get<arg::text>(0);
    auto read = without_gil([&](const CancelCheck& cancel) { return read_min_file(path, cancel); });
    return wrap_network_instance(take_or_raise(std::move(read), PyExc_OSError)).release();
}

PyObject* split_supplies_uniform(Arguments& a) {
    SupplyMap data = a.get<arg::int_dict>(0);
    u64 k = a.get<arg::unsigned_integer>(1);
    Partition partition =
        without_gil([&](const CancelCheck& cancel) { return split_uniform(data, k, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* split_supplies_spread(Arguments& a) {
    SupplyMap data = a.get<arg::int_dict>(0);
    u64 k = a.get<arg::unsigned_integer>(1);
    u64 seed = a.get<arg::unsigned_integer>(2);
    Partition partition =
        without_gil([&](const CancelCheck& cancel) { return split_spread(data, k, seed, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* split_supplies_beta_binomial(Arguments& a) {
    SupplyMap data = a.get<arg::int_dict>(0);
    u64 k = a.get<arg::unsigned_integer>(1);
    double concentration = a.get_or<arg::floating>(2, 3.0);
    u64 seed = a.get_or<arg::unsigned_integer>(3, u64{42});
    Partition partition = without_gil(
        [&](const CancelCheck& cancel) { return split_beta_binomial(data, k, concentration, seed, cancel); });
    return result::int_list_dict(partition).release();
}

PyObject* compute_commodity_demand_heterogeneity(Arguments& a) {
    IntListMap partition = a.get<arg::int_list_dict>(0);
    SupplyMap original = a.get<arg::int_dict>(1);
    const double value =
        without_gil([&](const CancelCheck&) { return commodity_demand_heterogeneity(partition, original); });
    return result::floating(value).release();
}

PyObject* generate_multi_commodity_data(Arguments& a) {
    const NetworkRecord& network = a.get<arg::network_instance>(0);
    GeneratorSettings s;
    s.num_commodities = a.get<arg::unsigned_integer>(1);
    s.method = a.get<arg::signed_integer>(2);
    s.randomize_caps = a.get_or<arg::boolean>(3, false);
    s.cap_a = a.get_or<arg::floating>(4, 0.8);
    s.cap_b = a.get_or<arg::floating>(5, 1.0);
    s.randomize_costs = a.get_or<arg::boolean>(6, false);
    s.cost_a = a.get_or<arg::floating>(7, 0.8);
    s.cost_b = a.get_or<arg::floating>(8, 1.2);
    s.concentration_param = a.get_or<arg::floating>(9, 3.0);
    s.cap_zero = a.get_or<arg::boolean>(10, false);
    s.cap_zero_param = a.get_or<arg::floating>(11, 0.0);
    s.seed = a.get_or<arg::unsigned_integer>(12, u64{42});
    MultiCommodityRecord data = without_gil([&](const CancelCheck& cancel) {
        return quendix::generate_multi_commodity_data(network, s, cancel);
    });
    return wrap_multi_commodity_data(std::move(data)).release();
}

PyObject* save_multi_commodity_instance(Arguments& a) {
    std::string path = a.get<arg::text>(0);
    const NetworkRecord& network = a.get<arg::network_instance>(1);
    const MultiCommodityRecord& data = a.get<arg::multi_commodity_data>(2);
    auto written =
        without_gil([&](const CancelCheck&) { return write_multi_commodity_file(path, network, data); });
    take_or_raise(std::move(written), PyExc_OSError);
    Py_RETURN_NONE;
}

PyObject* load_multi_commodity_instance(Arguments& a) {
    std::string path = a.get<arg::text>(0);
    auto read =
        without_gil([&](const CancelCheck& cancel) { return read_multi_commodity_file(path, cancel); });
    return wrap_parsed_instance(take_or_raise(std::move(read), PyExc_RuntimeError)).release();
}

template <class V>
PyObject* in_out_tuple(const InOutMaps<V>& maps, PyRef (*to_dict)(const ListMap<V>&)) {
    PyRef incoming = to_dict(maps.incoming);
    PyRef outgoing = to_dict(maps.outgoing);
    return PyTuple_Pack(2, incoming.get(), outgoing.get());
}

PyObject* get_adjacency_mapping(Arguments& a) {
    std::vector<i64> nodes = a.get<arg::integer_list>(0);
    std::vector<Pair> edges = a.get<arg::pair_list>(1);
    return in_out_tuple(adjacency_mapping(nodes, edges), result::int_list_dict);
}

PyObject* get_incidence_mapping(Arguments& a) {
    std::vector<i64> nodes = a.get<arg::integer_list>(0);
    std::vector<Triple> edges = a.get<arg::triple_list>(1);
    return in_out_tuple(incidence_mapping(nodes, edges), result::triple_list_dict);
}

#define QUENDIX_PARAMS(...) {__VA_ARGS__}, std::initializer_list<const char*>{__VA_ARGS__}.size()

constexpr FunctionRow kRows[] = {
    {"load_min_instance", docs::load_min_instance, QUENDIX_PARAMS("path"), 1, load_min_instance},
    {"split_supplies_uniform", docs::split_supplies_uniform, QUENDIX_PARAMS("data", "num_commodities"), 2,
     split_supplies_uniform},
    {"split_supplies_spread", docs::split_supplies_spread, QUENDIX_PARAMS("data", "num_commodities", "seed"),
     3, split_supplies_spread},
    {"split_supplies_beta_binomial", docs::split_supplies_beta_binomial,
     QUENDIX_PARAMS("data", "num_commodities", "concentration_param", "seed"), 2,
     split_supplies_beta_binomial},
    {"compute_commodity_demand_heterogeneity", docs::compute_commodity_demand_heterogeneity,
     QUENDIX_PARAMS("partition", "original"), 2, compute_commodity_demand_heterogeneity},
    {"generate_multi_commodity_data", docs::generate_multi_commodity_data,
     QUENDIX_PARAMS("instance", "num_commodities", "method", "randomize_caps", "cap_a", "cap_b",
                    "randomize_costs", "cost_a", "cost_b", "concentration_param", "cap_zero",
                    "cap_zero_param", "seed"),
     3, generate_multi_commodity_data},
    {"save_multi_commodity_instance", docs::save_multi_commodity_instance,
     QUENDIX_PARAMS("path", "instance", "multi_data"), 3, save_multi_commodity_instance},
    {"load_multi_commodity_instance", docs::load_multi_commodity_instance, QUENDIX_PARAMS("path"), 1,
     load_multi_commodity_instance},
    {"get_adjacency_mapping", docs::get_adjacency_mapping, QUENDIX_PARAMS("nodes", "edges"), 2,
     get_adjacency_mapping},
    {"get_incidence_mapping", docs::get_incidence_mapping, QUENDIX_PARAMS("nodes", "edges"), 2,
     get_incidence_mapping},
};

constexpr std::size_t kRowCount = std::size(kRows);

template <std::size_t I>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(kRows[I], args, nargs, kwnames);
}

template <std::size_t... I>
std::array<PyMethodDef, kRowCount> make_defs(std::index_sequence<I...>) {
    return {PyMethodDef{kRows[I].name,
                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<I>)),
                        METH_FASTCALL | METH_KEYWORDS, kRows[I].doc}...};
}

std::array<PyMethodDef, kRowCount> defs = make_defs(std::make_index_sequence<kRowCount>{});

}  // namespace

std::span<const FunctionRow> function_rows() { return kRows; }
std::span<PyMethodDef> function_defs() { return defs; }

}  // namespace quendix
