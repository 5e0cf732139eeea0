// Any bytes as a multi-commodity instance file. Expected outcomes: a
// record, an error text, InternalError (short lines, lists shorter than K)
// or std::bad_alloc (a K too large for memory). Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <new>

#include "fuzz_input_file.h"
#include "utils/internal_error.h"
#include "utils/multi_commodity_reader.h"

namespace {

void check(const quendix::ParsedInstanceRecord& r) {
    using quendix::fuzz::fail;
    const std::size_t arcs = r.edges.size();
    if (r.capacities.size() != arcs) fail("one capacity per arc");
    if (r.list_offsets.size() != arcs + 1 || r.list_offsets.front() != 0) fail("list offsets");
    if (r.capacity_lists.size() != r.list_offsets.back() || r.cost_lists.size() != r.list_offsets.back())
        fail("list storage");
    for (std::size_t p = 0; p < arcs; ++p) {
        if (r.list_offsets[p + 1] < r.list_offsets[p]) fail("offsets ascending");
        // The flattening of every commodity up to K needs each list to reach it.
        if (r.list_offsets[p + 1] - r.list_offsets[p] < r.header.num_commodities) fail("list shorter than K");
    }
    if (r.arc_indices.positions.size() != arcs) fail("every arc has one position");
    bool parallel = false;
    for (std::size_t g = 0; g < r.arc_indices.size(); ++g) {
        const auto row = r.arc_indices.row(g);
        parallel = parallel || row.size() >= 2;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] >= arcs) fail("position out of range");
            if (r.edges[row[k]].index != static_cast<quendix::i64>(k)) fail("parallel index");
        }
    }
    if (parallel != r.parallel) fail("parallel flag");
    const auto& nodes = r.commodity_supply_demand_data;
    if (nodes.size() != r.supplies.size() || nodes.offsets.size() != nodes.size() + 1) fail("node maps");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes.keys[i] != r.supplies[i].first) fail("node keys agree");
        if (i > 0 && nodes.keys[i - 1] >= nodes.keys[i]) fail("node keys ascending and unique");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quendix::fuzz::InputFile file("mc");
    quendix::fuzz::read_and_check(
        file, data, size, [](const std::string& path) { return quendix::read_multi_commodity_file(path); }, check);
    return 0;
}
