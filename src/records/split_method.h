// How a node's supply is split into K commodities. Records keep the method
// as its number (i64): a parsed file may hold any value.
#pragma once

#include "base/core_types.h"

namespace quendix {

enum class SplitMethod : i64 { spread = 0, uniform = 1, beta_binomial = 2 };

constexpr i64 method_number(SplitMethod method) { return static_cast<i64>(method); }

}  // namespace quendix
