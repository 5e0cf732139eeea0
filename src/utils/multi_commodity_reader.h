// Reads a multi-commodity instance file.
#pragma once

#include <string>

#include "utils/outcome.h"
#include "utils/parsed_instance.h"

namespace quendix {

// The record, or the error text. Lines too short for their fields, and arc
// lists shorter than the final K, throw InternalError.
Outcome<ParsedInstanceRecord> read_multi_commodity_file(const std::string& path);

}  // namespace quendix
