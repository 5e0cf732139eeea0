// The module's function table.
#pragma once

#include <span>

#include "binder.h"

namespace quendix {

// The rows in namespace order, and a PyMethodDef for each (same order).
std::span<const FunctionRow> function_rows();
std::span<PyMethodDef> function_defs();

}  // namespace quendix
