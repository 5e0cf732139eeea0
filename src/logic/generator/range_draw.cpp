/*
 * Measures a band's width, refusing one that is not finite.
 */
#include "logic/generator/range_draw.h"

#include <cmath>

#include "base/internal_error.h"

namespace quendix {

double band_width(double lo, double hi) {
    const double width = hi - lo;
    // Finite ends can still overflow: -1e308 to 1e308 gives infinity.
    if (!std::isfinite(width)) throw_unwrap_failed("NonFinite");
    return width;
}

}  // namespace quendix
