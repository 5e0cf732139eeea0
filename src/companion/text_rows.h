// The bindings of the text rows: Python parts (bytes literals, one-dimensional
// int64 buffers and (kind, column, ...) tuples) to one bytes object, or
// formatted on every core and written to a file descriptor.
#pragma once

#include "py_ref.h"

namespace quendix::companion {

// `parts` is a sequence of parts whose columns are all of one length; the
// result holds their lines. A part is a bytes literal, a column (decimal
// values), or a tuple ("magnitude" | "sign", column) or ("choice", column,
// when_zero, otherwise).
PyRef render_rows(PyObject* parts);

// write_rows(fd, parts): the lines of `parts` written to `fd` in order;
// returns the number of bytes written.
PyRef write_rows(PyObject* const* args, Py_ssize_t count);

// write_groups(fd, counts, head, term, tail): for each group g, a line of
// `head` (row g), counts[g] lines of `term` (in order) and a line of `tail`
// (row g); an empty part list writes no line. Returns the bytes written.
PyRef write_groups(PyObject* const* args, Py_ssize_t count);

// write_columns(fd, table, negate): one line per column of `table` (a
// two-dimensional int64 array), its values space-separated in row order
// (negated when `negate` is true), written at `fd`'s position, which must be
// a regular file's; returns the bytes written.
PyRef write_columns(PyObject* const* args, Py_ssize_t count);

// write_node_rows(fd, out_arcs, out_start, in_arcs, in_start, usable,
// supplies, commodity): the node rows of one commodity of the LP file (see
// NodeRows), the arc lists and starts int32 arrays, usable a bool per arc,
// supplies an int64 per node; returns (bytes written, whether a row said
// " 0 zero").
PyRef write_node_rows(PyObject* const* args, Py_ssize_t count);

// order_by_key(keys, bins, order): fills `order` (a writable int64 array as
// long as `keys`) with the positions of `keys` by key, equal keys in position
// order; every key must lie in [0, bins).
PyRef order_by_key(PyObject* const* args, Py_ssize_t count);

// write_arc_lines(fd, layout, arcs, capacities, costs, tail, head, rhs, row,
// relation): the lines of the arcs (a contiguous int64 list of positions, or
// None for every arc) in one of the export layouts (see ArcLayout; its name as
// a str), from the (M, K) int64 tables and the per-arc int64 columns the
// layout reads (the others may be None); lp_arc_row writes rows named by the
// one-letter bytes `row` with `relation` (b" <= " or b" >= ") and the arc's
// `rhs`. Returns (bytes written, whether a row said " 0 zero").
PyRef write_arc_lines(PyObject* const* args, Py_ssize_t count);

}  // namespace quendix::companion
