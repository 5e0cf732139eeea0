// Portable log and exp (the classic fdlibm algorithms), so that the samplers
// give the same draws on every platform and C library.
#pragma once

namespace quendix {

double portable_log(double x);
double portable_exp(double x);

}  // namespace quendix
