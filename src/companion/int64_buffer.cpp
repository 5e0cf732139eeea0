/*
 * Holds a strided view of a Python object's buffer for the holder's lifetime, and tells from its
 * item size and format whether the items are native int64.
 */
#include "companion/int64_buffer.h"

#include <bit>
#include <string_view>

namespace quendix::companion {

HeldBuffer::HeldBuffer(PyObject* object) {
    check_status(PyObject_GetBuffer(object, &view_, PyBUF_STRIDES | PyBUF_FORMAT));
}

HeldBuffer::~HeldBuffer() { PyBuffer_Release(&view_); }

bool holds_int64(const Py_buffer& view) {
    // The size test is needed because "l" can also mean four bytes.
    if (view.itemsize != 8 || view.format == nullptr) return false;
    std::string_view format = view.format;
    const bool little_endian = std::endian::native == std::endian::little;
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || (format[0] == '<' && little_endian)))
        format.remove_prefix(1);
    return format == "q" || format == "l";
}

}  // namespace quendix::companion
