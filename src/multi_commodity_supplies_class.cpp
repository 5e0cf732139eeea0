/*
 * Presents a Partition to Python through one read-only attribute, which int_list_dict converts
 * into a dict of integer lists.
 */
#include "record_classes.h"
#include "record_object.h"
#include "result_converters.h"

namespace quendix {

namespace {

PyRef partition(const Partition& p) { return result::int_list_dict(p); }

PyGetSetDef properties[] = {
    {"partition", record_getter<Partition, partition>, nullptr,
     "Node ID -> list of per-commodity supplies/demands.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Belongs to this class alone: the unnamed namespace keeps it apart from its namesakes in the
// other class sources.
PyTypeObject* type_slot = nullptr;

}  // namespace

PyTypeObject* multi_commodity_supplies_type() {
    return record_type(type_slot,
                       {"builtins.MultiCommoditySupplies", "A partition of node supplies into commodities.",
                        sizeof(RecordObject<Partition>), dealloc_record<Partition>, properties, nullptr});
}

}  // namespace quendix
