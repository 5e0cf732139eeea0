// Reads a DIMACS minimum-cost-flow (.min) file into a network record.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/outcome.h"
#include "records/network.h"
#include "utils/chunked_read.h"

namespace quendix {

// How a .min file is cut by default: chunks of a quarter MiB, whose arcs,
// staged until their place in the record is known, stay in the core's
// cache until they are copied there, and whose staging, for every chunk in
// flight, stays small beside the record.
inline constexpr ChunkPlan kMinFilePlan{0, std::size_t{1} << 18};

// The record, or the error text (open/read failure, invalid UTF-8, a bad
// integer field). A line too short for its fields, or a negative arc count,
// throws InternalError.
// `cancel` is polled on the calling thread while the file is opened and
// read. A large regular file is read by several threads (see ChunkPlan); the
// result and the error are those of a read by one.
Outcome<NetworkRecord> read_min_file(const std::string& path, const CancelCheck& cancel = {},
                                     const ChunkPlan& plan = kMinFilePlan);

}  // namespace quendix
