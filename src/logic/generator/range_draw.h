// A uniform value in a band [lo, hi) of doubles: u * (hi - lo) + lo with u
// the next unit double of the generator, one 64-bit output per draw.
#pragma once

#include "logic/generator/rounded_product.h"
#include "random/seeded_generator.h"

namespace quendix {

// hi - lo, failing with the NonFinite error when it is not finite.
double band_width(double lo, double hi);

// The point of the band at the unit double u: u * width + lo, product and
// sum rounded one after the other, never fused.
inline double band_value(double u, double lo, double width) { return rounded_product(u, width) + lo; }

// One draw between lo and hi (hi > lo).
inline double range_draw(SeededGenerator& rng, double lo, double hi) {
    const double width = band_width(lo, hi);
    return band_value(rng.next_unit_double(), lo, width);
}

}  // namespace quendix
