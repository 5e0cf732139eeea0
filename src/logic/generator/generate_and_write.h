// Generates a network's multi-commodity data and writes the instance file at
// the same time: the writer formats each chunk of arc lines as soon as the
// generator has filled its rows, so the file is well on its way to the
// device by the time the last rows are drawn. The record and the file's
// bytes are exactly those of generate_multi_commodity_data followed by
// write_multi_commodity_file.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/outcome.h"
#include "chunked/chunk_plan.h"
#include "logic/generator/generator.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"

namespace quendix {

// The record, or the writer's error value (the generator's own failures
// throw, as generate_multi_commodity_data's do). `cancel` is polled on the
// calling thread, while it generates and then while the writer finishes.
// The file may be left partly written on any failure.
Outcome<MultiCommodityRecord> generate_and_write(const std::string& path, const NetworkRecord& network,
                                                 const GeneratorSettings& settings,
                                                 const CancelCheck& cancel = {},
                                                 const GeneratorWork& work = {}, const ChunkPlan& plan = {});

}  // namespace quendix
