// Any bytes as a multi-commodity instance file. Expected outcomes: a
// record, an error text, InternalError (short lines, lists shorter than K)
// or std::bad_alloc (a K too large for memory). Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "base/internal_error.h"
#include "fuzz_input_file.h"
#include "utils/arc_grouping.h"
#include "utils/multi_commodity_reader.h"

namespace {

// The runs cover the arcs in order, each with its values where the next
// run's start, and every list reaches K.
void check_runs(const quendix::ParsedInstanceRecord& r) {
    using quendix::fuzz::fail;
    // The cases split on emptiness because front() needs a run to exist: no arcs demands no runs,
    // and otherwise the first run must start at arc 0, so that no leading arc is left out.
    const std::size_t arcs = r.edges.size();
    if (arcs == 0 ? !r.runs.empty() : (r.runs.empty() || r.runs.front().first_arc != 0))
        fail("runs cover arcs");
    std::size_t capacity_end = 0, cost_end = 0;
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
        const quendix::ArcListRun& run = r.runs[i];
        // A run stores only its start, so its end is the next run's start, or the arc count for
        // the last one. With 5 arcs and runs starting at 0 and 2, the ends are 2 and 5.
        const std::size_t end = i + 1 < r.runs.size() ? r.runs[i + 1].first_arc : arcs;
        if (end <= run.first_arc || end > arcs) fail("runs ascending, none empty");
        // The flattening of every commodity up to K needs each list to reach it.
        if (run.width < r.header.num_commodities) fail("list shorter than K");
        if (run.first_capacity != capacity_end || run.first_cost != cost_end)
            fail("values follow each other");
        // An expanded run stores width values for each arc, any other run one value per arc. For 3
        // arcs of width 4 that is 12 values against 3. Capacities and costs are tracked apart
        // since a run may expand one and not the other.
        capacity_end += (end - run.first_arc) * (run.capacities_expanded ? run.width : 1);
        cost_end += (end - run.first_arc) * (run.costs_expanded ? run.width : 1);
        for (std::size_t p = run.first_arc; p < end; ++p) {
            if (quendix::capacity_list(r, p).size != run.width || quendix::cost_list(r, p).size != run.width)
                fail("list lengths");
        }
    }
    // The last run must end exactly where the storage ends, so no value is left over and no run
    // reaches past it.
    if (capacity_end != r.capacity_values.size() || cost_end != r.cost_values.size()) fail("value storage");
    // A table exactly when every list is K long.
    bool all_k = true;
    // With no runs this stays true, so an instance without arcs must still yield both tables.
    for (const quendix::ArcListRun& run : r.runs) all_k = all_k && run.width == r.header.num_commodities;
    if (quendix::capacity_table(r).has_value() != all_k || quendix::cost_table(r).has_value() != all_k)
        fail("tables when every list is K long");
}

void check(const quendix::ParsedInstanceRecord& r) {
    using quendix::fuzz::fail;
    const std::size_t arcs = r.edges.size();
    if (r.capacities.size() != arcs) fail("one capacity per arc");
    check_runs(r);
    // Groups the edges afresh, so the index and parallel flag stored by the reader are compared
    // with a separate computation.
    const quendix::ArcIndexMap arc_indices =
        quendix::arc_index_map(std::span<const quendix::Triple>(r.edges));
    if (arc_indices.positions.size() != arcs) fail("every arc has one position");
    bool parallel = false;
    for (std::size_t g = 0; g < arc_indices.size(); ++g) {
        const auto row = arc_indices.row(g);
        parallel = parallel || row.size() >= 2;
        for (std::size_t k = 0; k < row.size(); ++k) {
            // The range test comes first because the position is then used to look up an edge. The
            // stored index must equal the place within the group: a group of three arcs carries 0,
            // 1, 2 in that order.
            if (row[k] >= arcs) fail("position out of range");
            if (r.edges[row[k]].index != static_cast<quendix::i64>(k)) fail("parallel index");
        }
    }
    // The flag must be set exactly when some group holds two or more arcs.
    if (parallel != r.parallel) fail("parallel flag");
    const auto& nodes = r.commodity_supply_demand_data;
    // Equal sizes let the loop below, and render after it, use one i for both the supplies and the
    // node rows.
    if (nodes.size() != r.supplies.size() || nodes.offsets.size() != nodes.size() + 1) fail("node maps");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes.keys[i] != r.supplies[i].first) fail("node keys agree");
        // Strict ascent also rules out duplicates, since equal neighbours fail.
        if (i > 0 && nodes.keys[i - 1] >= nodes.keys[i]) fail("node keys ascending and unique");
    }
}

// A semicolon closes each row, so the shape shows in the text: one row of 1 and 2 gives " 1 2;",
// two rows give " 1; 2;". A missing table gives " none", while one with zero rows gives an empty
// string.
std::string render_table(const std::optional<quendix::ValueTable>& table) {
    if (!table) return " none";
    std::string s;
    for (std::size_t i = 0; i < table->rows; ++i) {
        for (std::size_t j = 0; j < table->cols; ++j) s += " " + std::to_string(table->at(i, j));
        s += ";";
    }
    return s;
}

// Writes the record as one line of text with bars between sections, so that an empty section still
// keeps its place.
std::string render(const quendix::ParsedInstanceRecord& r) {
    const quendix::MultiCommodityHeader& h = r.header;
    std::string s;
    for (quendix::i64 v : {h.num_nodes, h.num_arcs, h.method}) s += std::to_string(v) + " ";
    s += std::to_string(h.num_commodities) + " " + std::to_string(h.seed) + " " +
         std::to_string(h.randomized_capacities) + std::to_string(h.randomized_weights) +
         std::to_string(h.cap_zero) + " " + std::to_string(h.cap_zero_param) + " |";
    for (quendix::i64 n : r.nodes) s += " " + std::to_string(n);
    s += " |";
    const auto& nodes = r.commodity_supply_demand_data;
    for (std::size_t i = 0; i < r.supplies.size(); ++i) {
        s += " " + std::to_string(r.supplies[i].first) + ":" + std::to_string(r.supplies[i].second) + ":";
        for (quendix::i64 v : nodes.row(i)) s += " " + std::to_string(v);
    }
    s += " |";
    for (std::size_t p = 0; p < r.edges.size(); ++p) {
        const quendix::Triple& e = r.edges[p];
        for (quendix::i64 v : {e.tail, e.head, e.index, r.capacities[p]}) s += " " + std::to_string(v);
        s += ";";
    }
    // The tables come from the same accessors that check_runs tests, so both read " none" when
    // some list is longer than K.
    return s + " |" + render_table(quendix::capacity_table(r)) + " |" + render_table(quendix::cost_table(r)) +
           " | " + std::to_string(r.parallel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one file object is built on the first call and reused for later inputs in the
    // process.
    static quendix::fuzz::InputFile file("mc");
    quendix::fuzz::read_and_check(
        file, data, size,
        [](const std::string& path, const quendix::ChunkPlan& plan) {
            // The plan is passed in by the caller, so the same bytes can be read under different
            // chunkings.
            return quendix::read_multi_commodity_file(path, {}, plan);
        },
        check, render);
    return 0;
}
