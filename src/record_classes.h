// The module's five record classes: their type objects (created on first
// use and shared) and the wrapping of native records into new instances.
#pragma once

#include "base/list_map.h"
#include "py_ref.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"
#include "records/parsed_instance.h"

namespace quendix {

PyTypeObject* edge_type();
PyTypeObject* network_instance_type();
PyTypeObject* multi_commodity_supplies_type();
PyTypeObject* multi_commodity_data_type();
PyTypeObject* parsed_instance_type();

PyRef wrap_edge(const Arc& arc);
PyRef wrap_network_instance(NetworkRecord&& record);
PyRef wrap_multi_commodity_data(MultiCommodityRecord&& record);
PyRef wrap_parsed_instance(ParsedInstanceRecord&& record);

const NetworkRecord& network_record_of(PyObject* object);
const MultiCommodityRecord& multi_commodity_record_of(PyObject* object);

}  // namespace quendix
