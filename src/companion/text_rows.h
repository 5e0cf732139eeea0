// The binding of render_rows: Python parts (bytes literals and one-dimensional
// int64 buffers) to one bytes object.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// `parts` is a sequence of bytes objects and one-dimensional buffers of
// 64-bit signed integers, all of one length; the result holds their lines.
PyRef render_rows(PyObject* parts);

}  // namespace quendix::companion
