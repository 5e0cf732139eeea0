#include "records/multi_commodity_record.h"

#include <span>

#include "utils/arc_grouping.h"

namespace quendix {

std::vector<Triple> numbered_arcs(const MultiCommodityRecord& record) {
    std::vector<Triple> triples(record.arcs.size());
    ArcSpread spread;
    for (std::size_t p = 0; p < triples.size(); ++p) {
        triples[p] = Triple{record.arcs[p].tail, record.arcs[p].head, 0};
        spread.add(triples[p].tail, triples[p].head);
    }
    number_parallel_arcs(std::span<Triple>(triples), spread);
    return triples;
}

}  // namespace quendix
