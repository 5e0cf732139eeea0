// Owned references to Python objects, and the C++ exception that carries "a
// Python exception is already set" through native frames.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quendix {

// Thrown after a Python exception has been set; the dispatcher returns NULL.
struct PythonErrorSet {};

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (a C API call's result); throws
    // PythonErrorSet when it is NULL, the exception being set.
    static PyRef owned_or_throw(PyObject* object) {
        if (object == nullptr) throw PythonErrorSet{};
        return PyRef(object);
    }
    // Takes over a new reference that may be NULL, without throwing.
    static PyRef owned_or_null(PyObject* object) { return PyRef(object); }
    // A new reference to a borrowed object (NULL stays NULL).
    static PyRef new_reference_to(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// Turns a -1 status from the C API into PythonErrorSet.
inline void check_status(int status) {
    if (status < 0) throw PythonErrorSet{};
}

}  // namespace quendix
