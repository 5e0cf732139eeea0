// Module entry: multi-phase initialisation; the execution step adds the ten
// functions and the five classes, each name first to __all__, then as an
// attribute.
#include "functions.h"
#include "py_ref.h"
#include "record_classes.h"

namespace quendix {

namespace {

// Returns 0, or -1 with a Python exception set. The module and the value are borrowed: the list
// append and the attribute assignment take references of their own, so the caller still releases
// what it owns.
int add_name(PyObject* module, const char* name, PyObject* value) {
    PyRef all = PyRef::owned_or_null(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ leads to a new list; other lookup errors go back to the caller.
        // The AttributeError must be cleared before further C API calls, or it would still be
        // pending on success.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyRef::owned_or_null(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
    }
    PyRef text = PyRef::owned_or_null(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    return PyObject_SetAttrString(module, name, value);
}

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "quendix: module execution needs a module object");
        return -1;
    }
    PyRef module_name = PyRef::owned_or_null(PyModule_GetNameObject(module));
    if (!module_name) return -1;

    auto rows = function_rows();
    auto defs = function_defs();
    // The two tables are read in parallel, so rows[i] has to name the function that defs[i]
    // describes. A function object keeps the address of its PyMethodDef rather than a copy, so
    // those entries must outlive the module.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PyRef function = PyRef::owned_or_null(PyCFunction_NewEx(&defs[i], module, module_name.get()));
        if (!function || add_name(module, rows[i].name, function.get()) < 0) return -1;
    }

    struct ClassEntry {
        const char* name;
        PyTypeObject* (*type)();
    };
    const ClassEntry classes[] = {
        {"Edge", edge_type},
        {"NetworkInstance", network_instance_type},
        {"MultiCommoditySupplies", multi_commodity_supplies_type},
        {"MultiCommodityData", multi_commodity_data_type},
        {"ParsedMulticommodityInstance", parsed_instance_type},
    };
    for (const ClassEntry& entry : classes) {
        PyTypeObject* type = entry.type();
        if (type == nullptr) return -1;
        if (add_name(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    }
    return 0;
}

// Without the Py_mod_gil entry, a free-threaded interpreter would switch the GIL back on when
// importing the module. The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quendix", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quendix

// This hands back the definition, not a finished module; the import machinery then creates the
// module and runs exec_module on it.
PyMODINIT_FUNC PyInit_quendix(void) { return PyModuleDef_Init(&quendix::module_def); }
