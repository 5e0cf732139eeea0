// Python buffers of 64-bit signed integers (numpy int64 arrays and the
// like), as the companion's native helpers read them.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// An object's buffer, with its strides and format, released on every path
// out. Throws PythonErrorSet when the object offers none.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* object);
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer();

    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
};

// Whether the buffer's items are native 64-bit signed integers: format "q"
// or "l", bare or after "@", "=" or "<", and 8 bytes each.
bool holds_int64(const Py_buffer& view);

}  // namespace quendix::companion
