// The values of one arc's drawn bands from the generator's unit doubles:
// scaled into the band, rounded up and raised to the band's floor. On x86-64
// with AVX2 four at a time, equal bit for bit to one at a time.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/core_types.h"
#include "base/int_arith.h"
#include "logic/generator/range_draw.h"

namespace quendix {

// How one arc's K values of a kind are made: either all the same, or each
// drawn in [lo, lo + width), rounded up and raised to at least `floor`.
struct ArcBand {
    bool draws = false;
    i64 fixed = 0;
    double lo = 0.0;
    double width = 0.0;
    i64 floor = 0;

    // The value for one unit double u of the generator.
    i64 value(double u) const { return std::max(ceil_saturate_to_i64(band_value(u, lo, width)), floor); }
};

// For `bands` of 1 or 2 drawing bands whose unit doubles lie interleaved in
// `units` (band 0's first, then band 1's, for each of `count` commodities):
// outs[b][k] = bands[b].value(units[k * bands + b]). `vectors` false keeps to
// one value at a time (the road the vector one is held to).
void band_values(const double* units, std::size_t count, const ArcBand* bands, std::size_t num_bands,
                 i64* const* outs, bool vectors = true);

}  // namespace quendix
