// Writes a network and its generated multi-commodity data as a
// multi-commodity instance file.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/outcome.h"
#include "chunked/chunk_plan.h"
#include "chunked/rows_ready.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"

namespace quendix {

// Done, or the I/O error text "<description> (os error N)" of the first
// failed write (nothing is written after it). An arc position without
// data (data made from another network), or a compressed group with an
// empty list, throws InternalError before the file is opened: no file is
// created or changed. Lines are formatted in
// chunks, on several threads for a large file (see ChunkPlan), and written
// in order: the bytes are those of one thread. `cancel` is polled on the
// calling thread between chunks.
//
// With `ready`, the data is still being generated on other threads: the
// file is opened once its partition is made, and each chunk of arc lines
// waits for its rows (polling `cancel`, which must then answer on any
// thread); when the generation fails, Cancelled is thrown.
Outcome<Done> write_multi_commodity_file(const std::string& path, const NetworkRecord& network,
                                         const MultiCommodityRecord& data, const CancelCheck& cancel = {},
                                         const ChunkPlan& plan = {}, const RowsReady* ready = nullptr);

}  // namespace quendix
