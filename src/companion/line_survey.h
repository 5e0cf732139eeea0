// quendix_tools._native.survey_lines: the line survey of a file, as a dict.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// survey_lines(path, chunk_bytes=0, /): path is str, bytes or os.PathLike;
// a chunk_bytes above 0 cuts a file of any size into chunks that long, on
// two threads at least (0: the defaults, every core on a large file).
PyObject* survey_lines_fn(PyObject* module, PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
