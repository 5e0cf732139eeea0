// Python argument -> native value, one converter per argument kind. Each
// raises the interpreter's own exception (without the "argument" prefix,
// which the binder adds) and throws PythonErrorSet on failure.
#pragma once

#include <string>
#include <vector>

#include "base/list_map.h"
#include "py_ref.h"
#include "records/multi_commodity_record.h"
#include "records/network.h"

namespace quendix::arg {

std::string text(PyObject* object);
i64 signed_integer(PyObject* object);
u64 unsigned_integer(PyObject* object);
double floating(PyObject* object);
bool boolean(PyObject* object);
std::vector<i64> integer_list(PyObject* object);
std::vector<Pair> pair_list(PyObject* object);
std::vector<Triple> triple_list(PyObject* object);
SupplyMap int_dict(PyObject* object);
IntListMap int_list_dict(PyObject* object);
const NetworkRecord& network_instance(PyObject* object);
const MultiCommodityRecord& multi_commodity_data(PyObject* object);

// "'{type}' object is not an instance of '{expected}'" (or the None form).
[[noreturn]] void raise_cast_error(PyObject* object, const char* expected);

}  // namespace quendix::arg
