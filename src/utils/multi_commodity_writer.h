// Writes a network and its generated multi-commodity data as a
// multi-commodity instance file.
#pragma once

#include <string>

#include "utils/multi_commodity_record.h"
#include "utils/network.h"
#include "utils/outcome.h"

namespace quendix {

// Done, or the I/O error text "<description> (os error N)". An arc position
// without data, or a compressed group with an empty list, throws
// InternalError after the lines built so far have been written.
Outcome<Done> write_multi_commodity_file(const std::string& path, const NetworkRecord& network,
                                         const MultiCommodityRecord& data);

}  // namespace quendix
