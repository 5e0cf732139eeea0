// A uniform value in a band [lo, hi) of doubles: u * (hi - lo) + lo with u
// the next unit double of the generator, one 64-bit output per draw.
#pragma once

#include "logic/generator/rounded_product.h"
#include "random/seeded_generator.h"

namespace quendix {

// hi - lo, failing with the NonFinite error when it is not finite.
double band_width(double lo, double hi);

// A draw in [lo, lo + width), width from band_width. Product and sum are
// rounded one after the other, never fused.
inline double draw_in_band(SeededGenerator& rng, double lo, double width) {
    return rounded_product(rng.next_unit_double(), width) + lo;
}

inline double range_draw(SeededGenerator& rng, double lo, double hi) {
    return draw_in_band(rng, lo, band_width(lo, hi));
}

}  // namespace quendix
