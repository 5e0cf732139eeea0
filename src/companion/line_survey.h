// quendix_tools._native.survey_lines: the line survey of a file, as a dict.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// survey_lines(path, /): path is str, bytes or os.PathLike.
PyObject* survey_lines_fn(PyObject* module, PyObject* path);

}  // namespace quendix::companion
