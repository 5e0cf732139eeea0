/*
 * Turns Python call arguments into native values, or sets a Python exception and throws
 * PythonErrorSet so the C++ stack unwinds with the interpreter's error still pending. The scalar
 * converters are the building blocks: list, tuple and dict converters run them on each element, so
 * an element's error surfaces unchanged. Lists go through one shared iteration routine, and dicts
 * through one that also sorts and removes duplicate keys. Conversion can call back into Python
 * through methods such as __index__, so containers may change while they are being read.
 */
#include "arg_converters.h"

#include <algorithm>
#include <array>

#include "record_classes.h"

namespace quendix::arg {

// The cast message and the other TypeError texts of this file are part of
// the module's documented behaviour: keep them exactly.
void raise_cast_error(PyObject* object, const char* expected) {
    // None gets its own wording, with the value quoted instead of its type's name.
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    } else {
        PyRef name = PyRef::owned_or_throw(PyType_GetQualName(Py_TYPE(object)));
        PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
    }
    throw PythonErrorSet{};
}

// The text is copied as UTF-8 with its explicit size, so embedded NUL characters survive. A string
// that has no UTF-8 form, such as one with a lone surrogate, fails with Python's own error.
std::string text(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_cast_error(object, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) throw PythonErrorSet{};
    return std::string(data, static_cast<std::size_t>(size));
}

// Exact ints are read directly. Everything else, bool and int subclasses included, goes through
// __index__, so a float is refused rather than truncated.
i64 signed_integer(PyObject* object) {
    long long value;
    if (PyLong_CheckExact(object)) {
        value = PyLong_AsLongLong(object);
    } else {
        PyRef index = PyRef::owned_or_throw(PyNumber_Index(object));
        value = PyLong_AsLongLong(index.get());
    }
    // -1 is both a legal value and the API's failure mark, so only a pending exception tells them
    // apart. An int outside the 64-bit range ends here with OverflowError.
    if (value == -1 && PyErr_Occurred()) throw PythonErrorSet{};
    return value;
}

u64 unsigned_integer(PyObject* object) {
    // PyLong_AsUnsignedLongLong accepts only int objects, so __index__ has to be applied first.
    // Negative values then fail with OverflowError instead of wrapping.
    PyRef index = PyRef::owned_or_throw(PyNumber_Index(object));
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonErrorSet{};
    return value;
}

double floating(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
    return value;
}

// numpy's scalar booleans are accepted through their __bool__.
static bool is_numpy_bool(PyTypeObject* type) {
    PyRef name = PyRef::owned_or_throw(PyType_GetName(type));
    // The scalar type is called bool_ in NumPy 1 and bool in NumPy 2. The module check below keeps
    // out classes of the same name from elsewhere.
    if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
        PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0)
        return false;
    PyRef module = PyRef::owned_or_throw(PyType_GetModuleName(type));
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

// Truthiness is not enough: 0, 1 or an empty list raise TypeError.
bool boolean(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    PyTypeObject* type = Py_TYPE(object);
    if (!is_numpy_bool(type)) raise_cast_error(object, "bool");
    PyNumberMethods* number = type->tp_as_number;
    if (number == nullptr || number->nb_bool == nullptr) {
        PyRef name = PyRef::owned_or_throw(PyType_GetQualName(type));
        PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                     name.get());
        throw PythonErrorSet{};
    }
    int truth = number->nb_bool(object);
    if (truth < 0) throw PythonErrorSet{};
    return truth != 0;
}

// Calls `item(PyObject*)` for each element of a sequence argument, after
// the checks every list kind shares.
template <class Item>
static void for_each_item(PyObject* object, Item&& item) {
    // A str is itself a sequence, so without this check it would be taken apart into characters.
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        throw PythonErrorSet{};
    }
    if (!PySequence_Check(object)) raise_cast_error(object, "Sequence");
    if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
        // The fast path sees the same items, in the same order, as iteration.
        PyRef fast = PyRef::new_reference_to(object);
        // The size is read again on every pass and each element is held by its own reference,
        // because `item` may run Python code that shrinks the list or replaces the element.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
            PyRef element = PyRef::new_reference_to(PySequence_Fast_GET_ITEM(fast.get(), i));
            item(element.get());
        }
        return;
    }
    PyRef iterator = PyRef::owned_or_throw(PyObject_GetIter(object));
    while (PyObject* next = PyIter_Next(iterator.get())) {
        PyRef element = PyRef::owned_or_throw(next);
        item(element.get());
    }
    // PyIter_Next returns null both at the end and on failure; a pending exception marks the
    // failure.
    if (PyErr_Occurred()) throw PythonErrorSet{};
}

// The hint only sizes a reservation, so a failing one is cleared and counts as 0; the iteration
// decides how many items there are.
static std::size_t length_hint(PyObject* object) {
    Py_ssize_t size = PyObject_LengthHint(object, 0);
    if (size < 0) {
        PyErr_Clear();
        return 0;
    }
    return static_cast<std::size_t>(size);
}

std::vector<i64> integer_list(PyObject* object) {
    std::vector<i64> values;
    // Skips the hint for arguments that for_each_item is about to refuse.
    if (PySequence_Check(object) && !PyUnicode_Check(object)) values.reserve(length_hint(object));
    for_each_item(object, [&](PyObject* element) { values.push_back(signed_integer(element)); });
    return values;
}

// Tuple subclasses pass, but a list of the right length does not. The wrong type is a TypeError,
// the wrong length a ValueError.
template <std::size_t N>
static std::array<i64, N> fixed_tuple(PyObject* object) {
    if (!PyTuple_Check(object)) raise_cast_error(object, "tuple");
    Py_ssize_t size = PyTuple_GET_SIZE(object);
    if (size != static_cast<Py_ssize_t>(N)) {
        PyErr_Format(PyExc_ValueError, "expected tuple of length %zu, but got tuple of length %zd", N, size);
        throw PythonErrorSet{};
    }
    std::array<i64, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = signed_integer(PyTuple_GET_ITEM(object, i));
    return values;
}

std::vector<Pair> pair_list(PyObject* object) {
    std::vector<Pair> pairs;
    if (PySequence_Check(object) && !PyUnicode_Check(object)) pairs.reserve(length_hint(object));
    for_each_item(object, [&](PyObject* element) {
        auto [tail, head] = fixed_tuple<2>(element);
        pairs.push_back({tail, head});
    });
    return pairs;
}

std::vector<Triple> triple_list(PyObject* object) {
    std::vector<Triple> triples;
    if (PySequence_Check(object) && !PyUnicode_Check(object)) triples.reserve(length_hint(object));
    for_each_item(object, [&](PyObject* element) {
        auto [tail, head, index] = fixed_tuple<3>(element);
        triples.push_back({tail, head, index});
    });
    return triples;
}

// Sorts entries by key; of equal keys the one converted last wins, as a
// later insertion would.
template <class Entry>
static void sort_keep_last(std::vector<Entry>& entries) {
    auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // Input already in order skips the sort. Otherwise it must be stable, since the pass below
    // takes the last of each run of equal keys to be the one converted last.
    if (!std::is_sorted(entries.begin(), entries.end(), by_key))
        std::stable_sort(entries.begin(), entries.end(), by_key);
    auto out = entries.begin();
    // Compacts in place: an entry followed by one with the same key is dropped. Keys 3, 1, 3 with
    // values a, b, c sort to (1,b), (3,a), (3,c); (3,a) is skipped, (3,c) moves into its slot, and
    // the erase leaves two entries.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto next = it + 1;
        if (next != entries.end() && next->first == it->first) continue;
        // The test avoids moving an entry onto itself, which could empty a row held as a vector.
        if (out != it) *out = std::move(*it);
        ++out;
    }
    entries.erase(out, entries.end());
}

// The entries of a dict argument, keys and values converted in the dict's
// order, then sorted by key with the last of equal keys kept.
template <class Value>
static std::vector<std::pair<i64, Value>> dict_entries(PyObject* object, Value (*convert)(PyObject*)) {
    if (!PyDict_Check(object)) raise_cast_error(object, "dict");
    std::vector<std::pair<i64, Value>> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_Size(object)));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(object, &position, &key, &value)) {
        // Conversions may run Python code that changes the dict.
        PyRef key_ref = PyRef::new_reference_to(key), value_ref = PyRef::new_reference_to(value);
        // The key is converted before its value, so if both are bad the key's error is the one
        // raised. Distinct dict keys can give the same integer here through __index__, hence the
        // duplicate handling afterwards.
        i64 k = signed_integer(key);
        entries.emplace_back(k, convert(value));
    }
    sort_keep_last(entries);
    return entries;
}

// The sorted, unique entries are what SupplyMap requires, as find_supply searches it by bisection.
SupplyMap int_dict(PyObject* object) { return dict_entries(object, signed_integer); }

// All rows are converted before the map is built, so a bad element throws before anything is
// appended. Rows then go in by ascending key, with one more offset reserved than there are keys.
IntListMap int_list_dict(PyObject* object) {
    auto entries = dict_entries(object, integer_list);
    IntListMap map;
    map.keys.reserve(entries.size());
    map.offsets.reserve(entries.size() + 1);
    for (auto& [k, row] : entries) map.append(k, row.begin(), row.end());
    return map;
}

const NetworkRecord& network_instance(PyObject* object) {
    PyTypeObject* type = network_instance_type();
    if (type == nullptr) throw PythonErrorSet{};
    // This check must come before the record is taken from the object; instances of subclasses
    // pass too.
    if (!PyObject_TypeCheck(object, type)) raise_cast_error(object, "NetworkInstance");
    return network_record_of(object);
}

const MultiCommodityRecord& multi_commodity_data(PyObject* object) {
    // A null type means that obtaining it failed, which is reported as a Python error and not as a
    // mismatch of the argument.
    PyTypeObject* type = multi_commodity_data_type();
    if (type == nullptr) throw PythonErrorSet{};
    if (!PyObject_TypeCheck(object, type)) raise_cast_error(object, "MultiCommodityData");
    return multi_commodity_record_of(object);
}

}  // namespace quendix::arg
