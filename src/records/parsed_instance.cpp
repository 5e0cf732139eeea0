/*
 * Finds each arc's capacity and cost values in lists laid out run by run, and offers a group as
 * one table when its runs agree. A single arc's lookup goes from its position to its run and from
 * there to an offset; member pointers let the same code serve both groups. Unifying the layouts
 * replaces a value list and its runs' offsets together, so rows and tables taken earlier from that
 * list must not be used afterwards.
 */
#include "records/parsed_instance.h"

#include <algorithm>

namespace quendix {

namespace {

// How one group is laid out in a run.
struct GroupLayout {
    bool ArcListRun::*expanded;
    std::size_t ArcListRun::*first;
};
constexpr GroupLayout kCapacities{&ArcListRun::capacities_expanded, &ArcListRun::first_capacity};
constexpr GroupLayout kCosts{&ArcListRun::costs_expanded, &ArcListRun::first_cost};

const ArcListRun& run_of(const ParsedInstanceRecord& r, std::size_t p) {
    // Finds the first run that starts after p, so the run before it covers p: with runs starting
    // at 0, 5 and 9, p = 5 gives the one at 5. Some run must start at or before p, or the step
    // back leaves the list.
    const auto after =
        std::upper_bound(r.runs.begin(), r.runs.end(), p,
                         [](std::size_t arc, const ArcListRun& run) { return arc < run.first_arc; });
    return *(after - 1);
}

ValueRow arc_list(const ParsedInstanceRecord& r, const ValueList& values, GroupLayout group, std::size_t p) {
    const ArcListRun& run = run_of(r, p);
    const auto width = static_cast<std::size_t>(run.width);
    const bool expanded = run.*group.expanded;
    // For a run with width 3 and first value at 10, the arc two places into it starts at 16 when
    // expanded and at 12 when compressed.
    const std::size_t offset = run.*group.first + (p - run.first_arc) * (expanded ? width : 1);
    return {values.data() + offset, width, expanded ? 1 : 0};
}

// One table when every run has K-long lists and keeps the group the same
// way: the runs' values then follow each other with one stride.
// Without arcs the header's mode stands.
std::optional<ValueTable> group_table(const ParsedInstanceRecord& r, const ValueList& values,
                                      GroupLayout group, bool header_expanded) {
    const u64 k = r.header.num_commodities;
    const bool expanded = r.runs.empty() ? header_expanded : r.runs.front().*group.expanded;
    for (const ArcListRun& run : r.runs)
        if (run.width != k || run.*group.expanded != expanded) return std::nullopt;
    const auto width = static_cast<std::size_t>(k);
    if (expanded)
        return ValueTable{values.data(), r.edges.size(), width, static_cast<std::ptrdiff_t>(width), 1};
    return ValueTable{values.data(), r.edges.size(), width, 1, 0};
}

std::size_t arcs_in_run(const ParsedInstanceRecord& r, std::size_t i) {
    const std::size_t end = i + 1 < r.runs.size() ? r.runs[i + 1].first_arc : r.edges.size();
    return end - r.runs[i].first_arc;
}

// Rewrites a group with every run expanded.
void expand_group(ParsedInstanceRecord& r, ValueList& values, GroupLayout group) {
    ValueList expanded;
    expanded.reserve(r.edges.size() * static_cast<std::size_t>(r.header.num_commodities));
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
        ArcListRun& run = r.runs[i];
        const std::size_t arcs = arcs_in_run(r, i);
        const auto width = static_cast<std::size_t>(run.width);
        // Must be taken before the next line replaces the old offset with the run's place in the
        // new list.
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(run.*group.first);
        run.*group.first = expanded.size();
        if (run.*group.expanded) {
            expanded.insert(expanded.end(), first, first + static_cast<std::ptrdiff_t>(arcs * width));
        } else {
            // With width 3, the stored values 7, 4 become 7, 7, 7, 4, 4, 4.
            for (std::size_t a = 0; a < arcs; ++a) expanded.insert(expanded.end(), width, first[a]);
            run.*group.expanded = true;
        }
    }
    values = std::move(expanded);
}

bool mixed_modes(const ParsedInstanceRecord& r, GroupLayout group) {
    // Without runs the body is not entered, so front() is not called on an empty list.
    for (const ArcListRun& run : r.runs)
        if (run.*group.expanded != r.runs.front().*group.expanded) return true;
    return false;
}

}  // namespace

void unify_group_layouts(ParsedInstanceRecord& r) {
    // One run of another width leaves both groups untouched, since no table of K columns could
    // cover them. Past this check, arcs times K is the room expand_group needs.
    for (const ArcListRun& run : r.runs)
        if (run.width != r.header.num_commodities) return;
    if (mixed_modes(r, kCapacities)) expand_group(r, r.capacity_values, kCapacities);
    if (mixed_modes(r, kCosts)) expand_group(r, r.cost_values, kCosts);
}

ValueRow capacity_list(const ParsedInstanceRecord& r, std::size_t p) {
    return arc_list(r, r.capacity_values, kCapacities, p);
}
ValueRow cost_list(const ParsedInstanceRecord& r, std::size_t p) {
    return arc_list(r, r.cost_values, kCosts, p);
}

std::optional<ValueTable> capacity_table(const ParsedInstanceRecord& r) {
    return group_table(r, r.capacity_values, kCapacities,
                       r.header.randomized_capacities || r.header.cap_zero);
}
std::optional<ValueTable> cost_table(const ParsedInstanceRecord& r) {
    return group_table(r, r.cost_values, kCosts, r.header.randomized_weights);
}

}  // namespace quendix
