// Reads a DIMACS minimum-cost-flow (.min) file into a network record.
#pragma once

#include <string>

#include "utils/cancel.h"
#include "utils/network.h"
#include "utils/outcome.h"

namespace quendix {

// The record, or the error text (open/read failure, invalid UTF-8, a bad
// integer field). A line too short for its fields, or a negative arc count,
// throws InternalError.
// `cancel` is polled while the file is opened and read (see LineReader).
Outcome<NetworkRecord> read_min_file(const std::string& path, const CancelCheck& cancel = {});

}  // namespace quendix
