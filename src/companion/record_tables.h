// The tables of the three quendix records as dicts of read-only buffers and
// plain values, for quendix_tools.arrays to turn into numpy arrays.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// Looks up the record classes of the quendix module; call once at import.
bool find_record_types();

PyRef network_tables(PyObject* instance);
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
