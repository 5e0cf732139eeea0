// The tables of the three quendix records as dicts of read-only buffers and
// plain values, for quendix_tools.arrays to turn into numpy arrays.
#pragma once

#include "py_ref.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"

namespace quendix::companion {

// Looks up the record classes of the quendix module; call once at import.
bool find_record_types();

PyRef network_tables(PyObject* instance);

// The record of a quendix.NetworkInstance; TypeError for any other object.
const NetworkRecord& network_record(PyObject* instance);
// A new quendix.MultiCommodityData owning `record`, as the module makes them.
PyRef wrap_generated(MultiCommodityRecord&& record);
// A MultiCommodityData or a ParsedMulticommodityInstance.
PyRef commodity_tables(PyObject* record);

// The parallel number of every arc of a MultiCommodityData (built) or a
// ParsedMulticommodityInstance (a view).
PyRef arc_index(PyObject* record);

// The commodity-demand heterogeneity of a record's partition, computed by the
// module's own measure: a ParsedMulticommodityInstance against its node
// totals, a MultiCommodityData against the supplies of `instance`.
PyRef heterogeneity(PyObject* record, PyObject* instance);

}  // namespace quendix::companion
