// Any bytes as a .min file. Expected outcomes: a record, an error text,
// InternalError (a line too short for its fields, a negative arc count) or
// std::bad_alloc. Anything else escaping, a crash or a sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "base/internal_error.h"
#include "fuzz_input_file.h"
#include "utils/arc_grouping.h"
#include "utils/min_reader.h"

namespace {

void check(const quendix::NetworkRecord& r) {
    using quendix::fuzz::fail;
    if (r.parallel != (r.num_parallel_arc_pairs != 0)) fail("parallel flag");
    // The positions map is derived from the arcs when asked; it must agree
    // with the indices the reader numbered.
    const quendix::ArcIndexMap map = quendix::arc_index_map(std::span<const quendix::Arc>(r.edges));
    if (map.offsets.size() != map.pairs.size() + 1) fail("arc_indices offsets");
    if (map.positions.size() != r.edges.size()) fail("every arc has one position");
    std::uint64_t parallel_pairs = 0;
    for (std::size_t g = 0; g < map.size(); ++g) {
        const auto row = map.row(g);
        if (row.size() >= 2) ++parallel_pairs;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] >= r.edges.size()) fail("position out of range");
            const quendix::Arc& arc = r.edges[row[k]];
            if (arc.tail != map.pairs[g].tail || arc.head != map.pairs[g].head)
                fail("position under the wrong pair");
            if (arc.index != static_cast<quendix::i64>(k)) fail("parallel index");
            if (k > 0 && row[k] <= row[k - 1]) fail("positions ascending");
        }
    }
    if (parallel_pairs != r.num_parallel_arc_pairs) fail("parallel pair count");
    for (std::size_t i = 1; i < r.supplies.size(); ++i)
        if (r.supplies[i - 1].first >= r.supplies[i].first) fail("supplies ascending and unique");
}

std::string render(const quendix::NetworkRecord& r) {
    std::string s = std::to_string(r.num_nodes) + " " + std::to_string(r.num_arcs) + " |";
    for (quendix::i64 n : r.nodes) s += " " + std::to_string(n);
    s += " |";
    for (const auto& [node, supply] : r.supplies)
        s += " " + std::to_string(node) + ":" + std::to_string(supply);
    s += " |";
    for (const quendix::Arc& a : r.edges) {
        for (quendix::i64 v : {a.tail, a.head, a.low, a.up, a.cost, a.index}) s += " " + std::to_string(v);
        s += ";";
    }
    return s + " | " + std::to_string(r.num_parallel_arc_pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quendix::fuzz::InputFile file("min");
    quendix::fuzz::read_and_check(
        file, data, size,
        [](const std::string& path, const quendix::ChunkPlan& plan) {
            return quendix::read_min_file(path, {}, plan);
        },
        check, render);
    return 0;
}
