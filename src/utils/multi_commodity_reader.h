// Reads a multi-commodity instance file.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/outcome.h"
#include "records/parsed_instance.h"
#include "utils/chunked_read.h"

namespace quendix {

// The record, or the error text. Lines too short for their fields, and arc
// lists shorter than the final K, throw InternalError.
// `cancel` is polled while the file is opened and read (see chunked_read.h).
// `plan` sets the size of the reads and the threads of a large file.
Outcome<ParsedInstanceRecord> read_multi_commodity_file(const std::string& path,
                                                        const CancelCheck& cancel = {},
                                                        const ChunkPlan& plan = {});

}  // namespace quendix
