/*
 * Formats int64 columns and fixed byte strings into lines of text, either as a bytes object or
 * straight to a file descriptor, and also sorts keys into an order array. The entry points follow
 * one pattern: check the argument count, open and hold the buffers, validate everything the native
 * code will index by, then release the interpreter lock for the work. Errors are raised only with
 * the lock held, so the native writers report through result structs that are examined afterwards.
 * HeldParts describes a line as a sequence of literals and columns, and keeps the objects behind
 * them alive.
 */
#include "companion/text_rows.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "companion/int64_buffer.h"
#include "companion/text_rows_core.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

// Sets the Python error and then throws, so it has to be called with the interpreter lock held and
// never inside a ReleasedGil block.
[[noreturn]] void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PythonErrorSet{};
}

// The view borrows the object's memory, so someone else must hold a reference while it is in use.
// The size comes from the object, so zero bytes inside the text are kept.
std::string_view bytes_view(PyObject* object, const char* message) {
    if (!PyBytes_Check(object)) fail(PyExc_TypeError, message);
    return {PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
}

// The parts of a line, their objects held (a list may change while the
// formatting runs without the lock) and their buffers kept open.
class HeldParts {
public:
    explicit HeldParts(PyObject* sequence_object) {
        // PySequence_Fast gives back a list or tuple unchanged and copies other iterables into a
        // list. Its items are borrowed, and the sequence is dropped at the end of the constructor,
        // which is why add takes a reference to each item.
        PyRef sequence =
            PyRef::owned_or_throw(PySequence_Fast(sequence_object, "the parts must be a sequence"));
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
        PyObject** items = PySequence_Fast_ITEMS(sequence.get());
        for (Py_ssize_t i = 0; i < count; ++i) add(items[i]);
    }

    // The span points into this object's vector, so the HeldParts must outlive the writing or
    // rendering that uses it.
    std::span<const TextPart> parts() const { return parts_; }
    // The length of the columns; none when there is no column.
    std::optional<Py_ssize_t> rows() const { return rows_; }

private:
    void add(PyObject* item) {
        // Taken before anything points into the item. For a tuple this covers its column and its
        // texts as well, since a tuple keeps its elements.
        held_.push_back(PyRef::new_reference_to(item));
        TextPart& part = parts_.emplace_back();
        if (PyBytes_Check(item)) {
            // The type has just been checked, so the empty message cannot be shown.
            part.literal = bytes_view(item, "");
            return;
        }
        PyObject* column = item;
        // The default for a bare column. The tuple forms below replace the kind, except "shifted",
        // which stays decimal and sets an amount to add.
        part.kind = PartKind::decimal;
        if (PyTuple_Check(item)) {
            const Py_ssize_t size = PyTuple_GET_SIZE(item);
            const char* kind = size >= 2 ? PyUnicode_AsUTF8(PyTuple_GET_ITEM(item, 0)) : nullptr;
            // Covers both a tuple that is too short and a first element that is not usable text.
            // In the second case Python has already set an error, which is cleared in favour of
            // one that explains the accepted forms.
            if (kind == nullptr) {
                PyErr_Clear();
                fail(PyExc_TypeError,
                     "a tuple part is (kind, column) or (\"choice\", column, when_zero, otherwise)");
            }
            const std::string_view name = kind;
            if (name == "magnitude" && size == 2) {
                part.kind = PartKind::magnitude;
            } else if (name == "sign" && size == 2) {
                part.kind = PartKind::sign;
            } else if (name == "shifted" && size == 3) {
                part.add = PyLong_AsLongLong(PyTuple_GET_ITEM(item, 2));
                // -1 is also a valid amount, so an error is told apart by asking whether one is
                // pending. A number too large for 64 bits ends up here.
                if (part.add == -1 && PyErr_Occurred()) throw PythonErrorSet{};
            } else if (name == "choice" && size == 4) {
                part.kind = PartKind::choice;
                part.literal = bytes_view(PyTuple_GET_ITEM(item, 2), "a choice's texts must be bytes");
                part.otherwise = bytes_view(PyTuple_GET_ITEM(item, 3), "a choice's texts must be bytes");
            } else {
                fail(PyExc_ValueError,
                     "a tuple part is (\"magnitude\" | \"sign\", column), (\"shifted\", column, add) or "
                     "(\"choice\", column, when_zero, otherwise)");
            }
            // In each tuple form the column is the second element, so the checks below serve bare
            // and tuple parts alike.
            column = PyTuple_GET_ITEM(item, 1);
        }
        // Each buffer gets its own allocation, so it keeps its address when the vector grows.
        auto& buffer = buffers_.emplace_back(std::make_unique<HeldBuffer>(column));
        const Py_buffer& view = buffer->view();
        if (view.ndim != 1 || !holds_int64(view))
            fail(PyExc_TypeError, "a column must be a one-dimensional int64 array");
        // The first column fixes the number of rows and later ones must agree. Literals never get
        // here, so a line made of literals alone leaves rows_ empty.
        if (rows_ && *rows_ != view.shape[0]) fail(PyExc_ValueError, "the columns differ in length");
        rows_ = view.shape[0];
        part.first = static_cast<const char*>(view.buf);
        // The stride is in bytes and is not limited to 8, so a column cut out of a wider table
        // works without copying.
        part.stride = view.strides[0];
    }

    std::vector<PyRef> held_;
    std::vector<TextPart> parts_;
    std::vector<std::unique_ptr<HeldBuffer>> buffers_;
    std::optional<Py_ssize_t> rows_;
};

int file_descriptor(PyObject* object) {
    // Takes an integer or an object with a fileno() method. A negative result means that a Python
    // error is already set.
    const int fd = PyObject_AsFileDescriptor(object);
    if (fd < 0) throw PythonErrorSet{};
    return fd;
}

PyRef written_or_raise(const WriteResult& result) {
    if (result.os_error != 0) {
        // PyErr_SetFromErrno reads errno, which other calls may have changed since the write
        // failed, so the saved value is put back first. It also picks the OSError subclass that
        // fits the number.
        errno = result.os_error;
        PyErr_SetFromErrno(PyExc_OSError);
        throw PythonErrorSet{};
    }
    return PyRef::owned_or_throw(PyLong_FromSize_t(result.written));
}

// (bytes written, whether a row said 0 zero): what the row writers return.
PyRef written_and_zero_flag(const WriteResult& write, bool zero_column) {
    // A failed write throws here, so the flag is returned only together with a complete byte
    // count.
    PyRef written = written_or_raise(write);
    return PyRef::owned_or_throw(Py_BuildValue("(OO)", written.get(), zero_column ? Py_True : Py_False));
}

}  // namespace

PyRef render_rows(PyObject* parts_object) {
    const HeldParts held(parts_object);
    // Without a column there is nothing to tell how many lines to produce, so literals alone are
    // refused.
    if (!held.rows()) fail(PyExc_ValueError, "render_rows needs at least one column");
    const auto line_count = static_cast<std::size_t>(*held.rows());
    const std::size_t room = longest_text(held.parts(), line_count);
    // A size of 0 for a non-empty set of lines is taken as no usable size. The slack is subtracted
    // from the limit rather than added to `room`, so the comparison itself cannot overflow.
    if ((room == 0 && line_count != 0) || room > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kTextSlack)
        throw std::bad_alloc();
    // Room for the longest text, cut to the text's size afterwards: only the pages written are
    // ever touched, and shrinking a large block gives the rest back.
    PyRef text =
        PyRef::owned_or_throw(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room + kTextSlack)));
    std::size_t size = 0;
    {
        // The new bytes object is not shared yet; filling it needs no lock, and no value can
        // take more than the room counted for it even if a column changes meanwhile.
        const ReleasedGil released;
        char* out = PyBytes_AS_STRING(text.get());
        // This overload takes a range of lines and returns the end of what it wrote, so the
        // difference from the start is the text's length.
        size = static_cast<std::size_t>(render_rows(held.parts(), 0, line_count, out) - out);
    }
    // _PyBytes_Resize may move the object and replaces the pointer, so the PyRef has to give up
    // its reference first and the result is wrapped anew.
    PyObject* resized = text.release();
    check_status(_PyBytes_Resize(&resized, static_cast<Py_ssize_t>(size)));  // frees it on failure
    return PyRef::owned_or_throw(resized);
}

// Returns the number of bytes written. The descriptor stays the caller's: it is neither opened nor
// closed here.
PyRef write_rows(PyObject* const* args, Py_ssize_t count) {
    if (count != 2) fail(PyExc_TypeError, "write_rows(fd, parts, /)");
    const int fd = file_descriptor(args[0]);
    const HeldParts held(args[1]);
    if (!held.rows()) fail(PyExc_ValueError, "write_rows needs at least one column");
    WriteResult result;
    {
        // The block ends before the result is examined, so the lock is back by the time an error
        // is raised or an integer is made.
        ReleasedGil released;
        result = write_rows(fd, held.parts(), static_cast<std::size_t>(*held.rows()), WritePlan{},
                            released.cancel_check());
    }
    return written_or_raise(result);
}

// Writes lines with a varying number of terms: a head, the group's terms, then a tail. The counts
// say how many consecutive rows of the term columns belong to each group.
PyRef write_groups(PyObject* const* args, Py_ssize_t count) {
    if (count != 5) fail(PyExc_TypeError, "write_groups(fd, counts, head, term, tail, /)");
    const int fd = file_descriptor(args[0]);
    const HeldBuffer counts(args[1]);
    const Py_buffer& view = counts.view();
    if (view.ndim != 1 || !holds_int64(view))
        fail(PyExc_TypeError, "counts must be a one-dimensional int64 array");
    const auto groups = static_cast<std::size_t>(view.shape[0]);
    // Running totals of the counts, with one entry more than there are groups. Counts of 2, 0 and
    // 3 give 0, 2, 2, 5, so group g owns the terms from entry g up to entry g + 1, and the empty
    // group owns none. With no groups, back() is still a valid 0.
    std::vector<std::uint64_t> first_term(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        std::int64_t n;
        // Copied bytewise, because a strided buffer need not be aligned for a 64-bit read.
        std::memcpy(&n, static_cast<const char*>(view.buf) + static_cast<std::ptrdiff_t>(g) * view.strides[0],
                    sizeof n);
        // Checked before the cast, as a negative count would turn into a huge unsigned one and
        // spoil the totals after it.
        if (n < 0) fail(PyExc_ValueError, "a group cannot have a negative count of terms");
        first_term[g + 1] = first_term[g] + static_cast<std::uint64_t>(n);
    }
    const HeldParts head(args[2]);
    const HeldParts term(args[3]);
    const HeldParts tail(args[4]);
    // A head or tail made of literals alone has no row count and fits any number of groups, so it
    // skips this check.
    for (const HeldParts* ends : {&head, &tail}) {
        if (ends->rows() && static_cast<std::size_t>(*ends->rows()) != groups)
            fail(PyExc_ValueError, "the head and tail columns must have one value per group");
    }
    // The last running total is the number of terms needed. A mismatch would make the writer read
    // past the columns or leave terms out.
    if (term.rows() && static_cast<std::uint64_t>(*term.rows()) != first_term.back())
        fail(PyExc_ValueError, "the term columns must have as many values as the counts add up to");
    WriteResult result;
    {
        ReleasedGil released;
        // TextGroups holds spans into the HeldParts and into first_term; these are declared
        // outside the block and so outlive the write.
        result = write_groups(fd, TextGroups{head.parts(), term.parts(), tail.parts(), first_term},
                              WritePlan{}, released.cancel_check());
    }
    return written_or_raise(result);
}

PyRef write_columns(PyObject* const* args, Py_ssize_t count) {
    if (count != 3) fail(PyExc_TypeError, "write_columns(fd, table, negate, /)");
    const int fd = file_descriptor(args[0]);
    const HeldBuffer held(args[1]);
    const Py_buffer& view = held.view();
    if (view.ndim != 2 || !holds_int64(view))
        fail(PyExc_TypeError, "the table must be a two-dimensional int64 array");
    // PyObject_IsTrue runs the object's own truth test, which may raise; -1 reports that. It has
    // to happen before the lock is released.
    const int negate = PyObject_IsTrue(args[2]);
    if (negate < 0) throw PythonErrorSet{};
    // Rows and columns are described by separate byte strides, so a transposed or sliced array can
    // be written without a copy. The address is borrowed from `held`.
    const IntegerTable table{static_cast<const char*>(view.buf),
                             view.strides[0],
                             view.strides[1],
                             static_cast<std::size_t>(view.shape[0]),
                             static_cast<std::size_t>(view.shape[1]),
                             negate != 0};
    WriteResult result;
    {
        ReleasedGil released;
        result = write_columns(fd, table, WritePlan{}, released.cancel_check());
    }
    return written_or_raise(result);
}

namespace {

bool holds_int32(const Py_buffer& view) {
    // The format is required: without one, four-byte floats could not be told from integers.
    if (view.itemsize != 4 || view.format == nullptr) return false;
    std::string_view format = view.format;
    // Drops one byte-order mark, so "<i" and "=i" are accepted like "i". A big-endian ">i" keeps
    // its mark and fails the comparison.
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
        format.remove_prefix(1);
    return format == "i";
}

std::span<const std::int32_t> int32_span(const HeldBuffer& held, const char* what) {
    const Py_buffer& view = held.view();
    // The span is read with a fixed step of 4 bytes, so other strides are refused. With one
    // element or none the stride is never used and may be anything.
    if (view.ndim != 1 || !holds_int32(view) || (view.shape[0] > 1 && view.strides[0] != 4)) {
        PyErr_Format(PyExc_TypeError, "%s must be a contiguous one-dimensional int32 array", what);
        throw PythonErrorSet{};
    }
    return {static_cast<const std::int32_t*>(view.buf), static_cast<std::size_t>(view.shape[0])};
}

// Starts that ascend from 0 to the list's end, and arcs within the table.
void check_lists(std::span<const std::int32_t> arcs, std::span<const std::int32_t> start, std::size_t nodes,
                 std::size_t arc_count) {
    // The length is tested first, so that start[0] and start[nodes] exist when they are read. For
    // 3 nodes and 5 arcs, starts of 0, 2, 2, 5 pass; the second node then has an empty list.
    if (start.size() != nodes + 1 || start[0] != 0 || static_cast<std::size_t>(start[nodes]) != arcs.size())
        fail(PyExc_ValueError,
             "each start list needs one entry per node and one more, from 0 to its list's end");
    // With both ends fixed above, starts that do not descend must all lie between 0 and the list's
    // length, so each node's slice stays inside the list.
    for (std::size_t i = 0; i < nodes; ++i) {
        if (start[i + 1] < start[i]) fail(PyExc_ValueError, "the starts must not descend");
    }
    for (const std::int32_t arc : arcs) {
        // The sign is tested before the cast, which would turn a negative number into a large one.
        // Arcs may repeat; this is not checked.
        if (arc < 0 || static_cast<std::size_t>(arc) >= arc_count)
            fail(PyExc_ValueError, "an arc outside the table");
    }
}

}  // namespace

PyRef write_node_rows(PyObject* const* args, Py_ssize_t count) {
    if (count != 8)
        fail(PyExc_TypeError,
             "write_node_rows(fd, out_arcs, out_start, in_arcs, in_start, usable, supplies, commodity, /)");
    // All the buffers are opened and checked before the first byte is written, so a bad argument
    // leaves the file as it was.
    const int fd = file_descriptor(args[0]);
    const HeldBuffer out_arcs(args[1]);
    const HeldBuffer out_start(args[2]);
    const HeldBuffer in_arcs(args[3]);
    const HeldBuffer in_start(args[4]);
    const HeldBuffer usable(args[5]);
    const HeldBuffer supplies(args[6]);
    const Py_ssize_t commodity = PyLong_AsSsize_t(args[7]);
    if (commodity == -1 && PyErr_Occurred()) throw PythonErrorSet{};
    // Just the sign can be checked here, as none of the arguments tells how many commodities there
    // are.
    if (commodity < 0) fail(PyExc_ValueError, "the commodity must not be negative");
    const Py_buffer& mask = usable.view();
    // Only the element size is tested, not the format, so an array of bool and one of bytes are
    // both accepted. One element or none may have any stride.
    if (mask.ndim != 1 || mask.itemsize != 1 || (mask.shape[0] > 1 && mask.strides[0] != 1))
        fail(PyExc_TypeError, "usable must be a contiguous one-dimensional array of bytes (bool)");
    const Py_buffer& supply = supplies.view();
    if (supply.ndim != 1 || !holds_int64(supply))
        fail(PyExc_TypeError, "supplies must be a one-dimensional int64 array");
    const NodeRows rows{int32_span(out_arcs, "out_arcs"),
                        int32_span(out_start, "out_start"),
                        int32_span(in_arcs, "in_arcs"),
                        int32_span(in_start, "in_start"),
                        {static_cast<const std::uint8_t*>(mask.buf), static_cast<std::size_t>(mask.shape[0])},
                        static_cast<const char*>(supply.buf),
                        supply.strides[0],
                        static_cast<std::size_t>(commodity)};
    // The number of nodes is taken from the supplies and the number of arcs from the mask; both
    // start lists and both arc lists are checked against these.
    const auto nodes = static_cast<std::size_t>(supply.shape[0]);
    check_lists(rows.out_arcs, rows.out_start, nodes, rows.usable.size());
    check_lists(rows.in_arcs, rows.in_start, nodes, rows.usable.size());
    NodeRowsResult result;
    {
        ReleasedGil released;
        result = write_node_rows(fd, rows, WritePlan{}, released.cancel_check());
    }
    return written_and_zero_flag(result.write, result.zero_column);
}

// Fills the caller's `order` array in place and returns None. The keys are meant to lie in [0,
// bins).
PyRef order_by_key(PyObject* const* args, Py_ssize_t count) {
    if (count != 3) fail(PyExc_TypeError, "order_by_key(keys, bins, order, /)");
    const HeldBuffer keys(args[0]);
    const Py_ssize_t bins = PyLong_AsSsize_t(args[1]);
    if (bins == -1 && PyErr_Occurred()) throw PythonErrorSet{};
    Py_buffer order{};
    check_status(PyObject_GetBuffer(args[2], &order, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
    // Comes directly after the successful request, so the buffer is released on each later exit,
    // including the throws below. If the request fails, check_status throws before there is
    // anything to release.
    const std::unique_ptr<Py_buffer, decltype(&PyBuffer_Release)> order_held(&order, PyBuffer_Release);
    const Py_buffer& view = keys.view();
    // PyBUF_C_CONTIGUOUS already guarantees a packed `order`, while the keys may come strided and
    // have to be tested here. The native code sees both as plain spans.
    const bool contiguous = view.ndim == 1 && (view.shape[0] < 2 || view.strides[0] == 8);
    if (!contiguous || !holds_int64(view) || order.ndim != 1 || !holds_int64(order))
        fail(PyExc_TypeError, "keys and order must be contiguous one-dimensional int64 arrays");
    if (order.shape[0] != view.shape[0]) fail(PyExc_ValueError, "order must be as long as keys");
    if (bins < 0) fail(PyExc_ValueError, "bins must not be negative");
    const auto n = static_cast<std::size_t>(view.shape[0]);
    bool in_range = false;
    {
        const ReleasedGil released;
        // Keys out of range are found during the work itself and come back as false, because the
        // error can be raised only after the lock has been taken again.
        in_range =
            order_by_key(std::span(static_cast<const std::int64_t*>(view.buf), n),
                         static_cast<std::size_t>(bins), std::span(static_cast<std::int64_t*>(order.buf), n));
    }
    if (!in_range) fail(PyExc_ValueError, "a key lies outside [0, bins)");
    return PyRef::new_reference_to(Py_None);
}

namespace {

struct LayoutName {
    std::string_view name;
    ArcLayout layout;
};

// The names are what Python callers pass, so renaming one breaks them. A layout missing here
// cannot be chosen through write_arc_lines.
constexpr LayoutName kLayouts[] = {
    {"mnetgen_arc", ArcLayout::mnetgen_arc},         {"mps_column", ArcLayout::mps_column},
    {"mps_loop_column", ArcLayout::mps_loop_column}, {"mps_bound", ArcLayout::mps_bound},
    {"lp_objective", ArcLayout::lp_objective},       {"lp_bound", ArcLayout::lp_bound},
    {"lp_arc_row", ArcLayout::lp_arc_row},           {"mnetgen_supply", ArcLayout::mnetgen_supply},
};

ArcLayout layout_of(PyObject* object) {
    const char* text = PyUnicode_Check(object) ? PyUnicode_AsUTF8(object) : nullptr;
    if (text == nullptr) {
        // A str that cannot be encoded as UTF-8, such as one with a lone surrogate, has already
        // set its own error, and that one is kept. An object that is not a str has set none, so
        // the TypeError is raised here.
        if (PyErr_Occurred()) throw PythonErrorSet{};
        fail(PyExc_TypeError, "the layout must be a str");
    }
    for (const LayoutName& entry : kLayouts) {
        if (entry.name == text) return entry.layout;
    }
    fail(PyExc_ValueError, "unknown arc line layout");
}

// An (M, K) int64 table, or an (M,) column read as its column 0.
ArcTable arc_table(const HeldBuffer& held, std::size_t rows, std::size_t columns, const char* message) {
    const Py_buffer& view = held.view();
    // A one-dimensional buffer passes only where a single column is expected.
    const bool shaped =
        view.ndim == 2 ? static_cast<std::size_t>(view.shape[0]) == rows &&
                             static_cast<std::size_t>(view.shape[1]) == columns
                       : view.ndim == 1 && columns == 1 && static_cast<std::size_t>(view.shape[0]) == rows;
    if (!holds_int64(view) || !shaped) fail(PyExc_ValueError, message);
    // For a one-dimensional buffer the column stride is 0, as column 0 is the sole one read. The
    // row stride is in bytes, as the buffer gives it.
    return {static_cast<const char*>(view.buf), view.strides[0], view.ndim == 2 ? view.strides[1] : 0};
}

}  // namespace

PyRef write_arc_lines(PyObject* const* args, Py_ssize_t count) {
    if (count != 10)
        fail(PyExc_TypeError,
             "write_arc_lines(fd, layout, arcs, capacities, costs, tail, head, rhs, row, relation, /)");
    const int fd = file_descriptor(args[0]);
    ArcLines lines;
    // Read early because the layout decides which of the remaining arguments are looked at.
    lines.layout = layout_of(args[1]);
    const HeldBuffer capacities(args[3]);
    const Py_buffer& table = capacities.view();
    if (table.ndim != 2 || !holds_int64(table)) fail(PyExc_TypeError, "capacities must be a 2-D int64 array");
    const auto arcs = static_cast<std::size_t>(table.shape[0]);
    lines.commodities = static_cast<std::size_t>(table.shape[1]);
    // The sizes come from this very buffer and its type was checked above, so the check cannot
    // fail and needs no message.
    lines.capacities = arc_table(capacities, arcs, lines.commodities, "");
    const HeldBuffer costs(args[4]);
    lines.costs =
        arc_table(costs, arcs, lines.commodities, "costs must be an int64 table shaped as capacities");
    // The ends and the right-hand side only where the layout reads them.
    const bool ends = lines.layout == ArcLayout::mnetgen_arc || lines.layout == ArcLayout::mps_column;
    // Declared outside the branches so that the buffers stay open until the write is done.
    // Arguments that the layout does not use are not opened, so a caller may pass anything there,
    // such as None.
    std::optional<HeldBuffer> tail, head, rhs;
    if (ends) {
        tail.emplace(args[5]);
        head.emplace(args[6]);
        lines.tail = arc_table(*tail, arcs, 1, "tail must be an int64 array of one value per arc");
        lines.head = arc_table(*head, arcs, 1, "head must be an int64 array of one value per arc");
    }
    if (lines.layout == ArcLayout::lp_arc_row) {
        rhs.emplace(args[7]);
        lines.rhs = arc_table(*rhs, arcs, 1, "rhs must be an int64 array of one value per arc");
        const std::string_view row = bytes_view(args[8], "row must be bytes");
        // The length is tested before row[0] is read, so an empty bytes object is refused here.
        if (row.size() != 1) fail(PyExc_ValueError, "row must be one letter");
        lines.row_letter = row[0];
        lines.relation = bytes_view(args[9], "relation must be bytes");
        // The text must match to the byte, spaces included. The view borrows from the caller's
        // argument, which stays alive for the whole call.
        if (lines.relation != " <= " && lines.relation != " >= ")
            fail(PyExc_ValueError, "relation must be b\" <= \" or b\" >= \"");
        // A row without terms sums to 0. The statement 0 <= rhs fails just for a negative rhs such
        // as -5, and 0 >= rhs for a positive one such as 5, so the case to keep depends on the
        // relation.
        lines.empty_row_kept =
            lines.relation == " <= " ? EmptyRowKept::when_negative : EmptyRowKept::when_positive;
    }
    if (lines.layout == ArcLayout::mnetgen_arc && lines.commodities == 0)
        fail(PyExc_ValueError, "an mnetgen arc line needs a commodity");
    std::optional<HeldBuffer> list;
    // The default covers each row of the table, and lines.list stays empty. With a list,
    // lines.arcs becomes its length below, while `arcs` remains the number of rows.
    lines.arcs = arcs;
    if (args[2] != Py_None) {
        list.emplace(args[2]);
        const Py_buffer& view = list->view();
        if (view.ndim != 1 || !holds_int64(view) || (view.shape[0] > 1 && view.strides[0] != 8))
            fail(PyExc_TypeError, "arcs must be None or a contiguous one-dimensional int64 array");
        lines.list = {static_cast<const std::int64_t*>(view.buf), static_cast<std::size_t>(view.shape[0])};
        // Compared with the table's row count, since each entry is used as a row number. The order
        // and repeated entries are left as given: 2, 0, 2 is a valid list.
        for (const std::int64_t arc : lines.list) {
            if (arc < 0 || static_cast<std::size_t>(arc) >= arcs)
                fail(PyExc_ValueError, "an arc outside the table");
        }
        lines.arcs = lines.list.size();
    }
    ArcLinesResult result;
    {
        // Everything that `lines` points to is held by the buffers and arguments above, so no
        // Python object is needed while the lock is released.
        ReleasedGil released;
        result = write_arc_lines(fd, lines, WritePlan{}, released.cancel_check());
    }
    return written_and_zero_flag(result.write, result.zero_column);
}

}  // namespace quendix::companion
