/*
 * Converts fourteen positional Python arguments into generator settings, then generates and writes
 * the instance without the interpreter lock and wraps the resulting record for Python. Every
 * conversion happens before the lock is released, and a failed one leaves as PythonErrorSet for
 * the guard at the entry point.
 */
#include "companion/generate_and_save.h"

#include <string>

#include "companion/flow_arguments.h"
#include "companion/record_tables.h"
#include "errors.h"
#include "logic/generator/generate_and_write.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

// Serves as the whole error message when the argument count is wrong.
constexpr const char* kSignature =
    "generate_and_save(instance, path, num_commodities, method, randomize_caps, cap_a, cap_b, "
    "randomize_costs, "
    "cost_a, cost_b, concentration_param, cap_zero, cap_zero_param, seed, /)";

u64 unsigned_of(PyObject* value) {
    const unsigned long long number = PyLong_AsUnsignedLongLong(value);
    // The error marker is also a valid result, 2^64 - 1, so only a pending exception tells failure
    // apart.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    return number;
}

double double_of(PyObject* value) {
    const double number = PyFloat_AsDouble(value);
    // As above, -1.0 may be a genuine argument.
    if (number == -1.0 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    return number;
}

// Accepts only the two bool objects, so 1, 0 or None raises TypeError instead of being read by its
// truth value.
bool bool_of(PyObject* value) {
    if (!PyBool_Check(value))
        fail(PyExc_TypeError, "generate_and_save() takes True or False for its switches");
    return value == Py_True;
}

// The converter returns a new bytes object, which the PyRef releases; the copied string can then
// be used without the interpreter lock.
std::string path_of(PyObject* value) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(value, &encoded)) throw PythonErrorSet{};
    const PyRef bytes = PyRef::owned_or_throw(encoded);
    return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

PyRef generate_and_save(PyObject* const* args, Py_ssize_t count) {
    if (count != 14) fail(PyExc_TypeError, kSignature);
    const NetworkRecord& network = network_record(args[0]);
    const std::string path = path_of(args[1]);
    GeneratorSettings s;
    s.num_commodities = unsigned_of(args[2]);
    const long long method = PyLong_AsLongLong(args[3]);
    if (method == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    s.method = static_cast<SplitMethod>(method);
    s.randomize_caps = bool_of(args[4]);
    s.cap_a = double_of(args[5]);
    s.cap_b = double_of(args[6]);
    s.randomize_costs = bool_of(args[7]);
    s.cost_a = double_of(args[8]);
    s.cost_b = double_of(args[9]);
    s.concentration_param = double_of(args[10]);
    s.cap_zero = bool_of(args[11]);
    s.cap_zero_param = double_of(args[12]);
    s.seed = unsigned_of(args[13]);
    Outcome<MultiCommodityRecord> made =
        without_gil([&](const CancelCheck& cancel) { return generate_and_write(path, network, s, cancel); });
    // Creates Python objects, so it has to stay outside the without_gil call.
    return wrap_generated(take_or_raise(std::move(made), PyExc_OSError));
}

}  // namespace

PyObject* generate_and_save_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return generate_and_save(args, count); });
}

}  // namespace quendix::companion
