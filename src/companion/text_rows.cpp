#include "companion/text_rows.h"

#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "companion/int64_buffer.h"
#include "companion/text_rows_core.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

[[noreturn]] void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PythonErrorSet{};
}

}  // namespace

PyRef render_rows(PyObject* parts_object) {
    PyRef sequence =
        PyRef::owned_or_throw(PySequence_Fast(parts_object, "render_rows takes a sequence of parts"));
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    PyObject** items = PySequence_Fast_ITEMS(sequence.get());
    std::vector<TextPart> parts(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<HeldBuffer>> buffers;
    Py_ssize_t rows = -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (PyBytes_Check(item)) {
            parts[i].literal =
                std::string_view(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            continue;
        }
        auto& held = buffers.emplace_back(std::make_unique<HeldBuffer>(item));
        const Py_buffer& view = held->view();
        if (view.ndim != 1 || !holds_int64(view)) {
            fail(PyExc_TypeError, "a column must be a one-dimensional int64 array");
        }
        if (rows >= 0 && view.shape[0] != rows) fail(PyExc_ValueError, "the columns differ in length");
        rows = view.shape[0];
        parts[i].first = static_cast<const char*>(view.buf);
        parts[i].stride = view.strides[0];
    }
    if (rows < 0) fail(PyExc_ValueError, "render_rows needs at least one column");
    const auto line_count = static_cast<std::size_t>(rows);
    const std::size_t room = longest_text(parts, line_count);
    if ((room == 0 && line_count != 0) || room > static_cast<std::size_t>(PY_SSIZE_T_MAX))
        throw std::bad_alloc();
    // Room for the longest text, cut to the text's size afterwards: only the pages written are
    // ever touched, and shrinking a large block gives the rest back.
    PyRef text = PyRef::owned_or_throw(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
    std::size_t size = 0;
    {
        // The new bytes object is not shared yet; filling it needs no lock, and no value can
        // take more than the room counted for it even if a column changes meanwhile.
        const ReleasedGil released;
        size = render_rows(parts, line_count, std::span<char>(PyBytes_AS_STRING(text.get()), room));
    }
    PyObject* resized = text.release();
    check_status(_PyBytes_Resize(&resized, static_cast<Py_ssize_t>(size)));  // frees it on failure
    return PyRef::owned_or_throw(resized);
}

}  // namespace quendix::companion
