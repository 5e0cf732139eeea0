#include "companion/network_simplex.h"

#include <atomic>
#include <memory>
#include <optional>

#include "companion/int64_buffer.h"
#include "companion/max_flow_core.h"
#include "companion/network_simplex_core.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

[[noreturn]] void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PythonErrorSet{};
}

// A column argument held for the length of the call.
class HeldColumn {
public:
    HeldColumn(PyObject* object, const char* name, const char* function = "min_cost_flow") : buffer_(object) {
        const Py_buffer& view = buffer_.view();
        if (view.ndim != 1 || !holds_int64(view)) {
            PyErr_Format(PyExc_TypeError, "%s() needs %s as a one-dimensional int64 array", function, name);
            throw PythonErrorSet{};
        }
    }

    Int64Column column() const {
        const Py_buffer& view = buffer_.view();
        return {static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.shape[0]),
                view.strides[0]};
    }

private:
    HeldBuffer buffer_;
};

// The stop flag: written by another Python thread while the solve reads it.
class StopFlag {
public:
    explicit StopFlag(PyObject* object) {
        if (object == Py_None) return;
        check_status(PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
        held_ = true;
        if (view_.len < 1) fail(PyExc_ValueError, "min_cost_flow() needs stop to hold at least one byte");
    }
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;
    ~StopFlag() {
        if (held_) PyBuffer_Release(&view_);
    }

    bool is_set() const {
        return held_ &&
               std::atomic_ref(*static_cast<unsigned char*>(view_.buf)).load(std::memory_order_relaxed) != 0;
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Stops on the flag, or on Ctrl-C when the solve runs on the main thread.
struct StopOrSignal {
    const StopFlag* flag;
    CancelCheck signals;

    static bool should_stop(void* self, bool signalled) {
        const auto& s = *static_cast<const StopOrSignal*>(self);
        return s.flag->is_set() ||
               (s.signals.should_stop != nullptr && s.signals.should_stop(s.signals.context, signalled));
    }
};

PyRef status_and_cost(const char* status, PyObject* cost) {
    return PyRef::owned_or_throw(Py_BuildValue("(sN)", status, cost));
}

PyRef solve(PyObject* const* args, Py_ssize_t count) {
    if (count != 7)
        fail(PyExc_TypeError, "min_cost_flow(tail, head, capacity, bound, cost, supply, stop, /)");
    const HeldColumn tail(args[0], "tail"), head(args[1], "head"), capacity(args[2], "capacity"),
        cost(args[4], "cost"), supply(args[5], "supply");
    std::optional<HeldColumn> bound;
    if (args[3] != Py_None) bound.emplace(args[3], "bound");
    const StopFlag stop(args[6]);
    const FlowNetwork network{tail.column(),     head.column(),
                              capacity.column(), bound ? bound->column() : Int64Column{},
                              cost.column(),     supply.column()};
    std::optional<Outcome<MinCostFlow>> outcome;
    try {
        ReleasedGil released;
        StopOrSignal check{&stop, released.cancel_check()};
        outcome.emplace(min_cost_flow(network, CancelCheck{&StopOrSignal::should_stop, &check}));
    } catch (const Cancelled&) {
        if (!stop.is_set() || PyErr_Occurred() != nullptr) throw;
        return status_and_cost("stopped", PyRef::new_reference_to(Py_None).release());
    }
    const MinCostFlow result = take_or_raise(std::move(*outcome), PyExc_ValueError);
    if (!result.feasible) return status_and_cost("infeasible", PyRef::new_reference_to(Py_None).release());
    return status_and_cost("optimal", PyRef::owned_or_throw(PyLong_FromLongLong(result.cost)).release());
}

// The source side's bytes, written by the solve: one a node.
class HeldSide {
public:
    explicit HeldSide(PyObject* object) {
        check_status(PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT));
        if (view_.ndim != 1 || view_.itemsize != 1) {
            PyBuffer_Release(&view_);
            fail(PyExc_TypeError, "max_flow_cut() needs side as a writable one-dimensional array of bytes");
        }
    }
    HeldSide(const HeldSide&) = delete;
    HeldSide& operator=(const HeldSide&) = delete;
    ~HeldSide() { PyBuffer_Release(&view_); }

    std::span<std::uint8_t> bytes() const {
        return {static_cast<std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A file's max-flow layout, handed to Python as a capsule and shared by the
// commodities' calls (each takes its own reference for the solve).
constexpr const char* kTopologyName = "quendix_tools._native.max_flow_network";

using SharedTopology = std::shared_ptr<const CutTopology>;

PyRef network(PyObject* const* args, Py_ssize_t count) {
    if (count != 3) fail(PyExc_TypeError, "max_flow_network(tail, head, nodes, /)");
    constexpr const char* kName = "max_flow_network";
    const HeldColumn tail(args[0], "tail", kName), head(args[1], "head", kName);
    const Py_ssize_t nodes = PyNumber_AsSsize_t(args[2], PyExc_OverflowError);
    if (nodes == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    if (nodes < 0) fail(PyExc_ValueError, "max_flow_network() needs nodes to be 0 or more");
    Outcome<SharedTopology> topology = without_gil([&](const CancelCheck&) {
        return cut_topology(tail.column(), head.column(), static_cast<std::size_t>(nodes));
    });
    auto held = std::make_unique<SharedTopology>(take_or_raise(std::move(topology), PyExc_ValueError));
    PyRef capsule = PyRef::owned_or_throw(PyCapsule_New(held.get(), kTopologyName, [](PyObject* object) {
        delete static_cast<SharedTopology*>(PyCapsule_GetPointer(object, kTopologyName));
    }));
    held.release();
    return capsule;
}

PyRef cut(PyObject* const* args, Py_ssize_t count) {
    if (count != 7)
        fail(PyExc_TypeError, "max_flow_cut(network, capacity, bound, supply, limit, side, stop, /)");
    constexpr const char* kName = "max_flow_cut";
    const auto* held = static_cast<const SharedTopology*>(PyCapsule_GetPointer(args[0], kTopologyName));
    if (held == nullptr) {
        PyErr_Clear();
        fail(PyExc_TypeError, "max_flow_cut() needs network as made by max_flow_network()");
    }
    const SharedTopology topology = *held;
    const HeldColumn capacity(args[1], "capacity", kName), supply(args[3], "supply", kName);
    std::optional<HeldColumn> bound;
    if (args[2] != Py_None) bound.emplace(args[2], "bound", kName);
    const long long limit = PyLong_AsLongLong(args[4]);
    if (limit == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    const HeldSide side(args[5]);
    const StopFlag stop(args[6]);
    const CommodityRooms rooms{capacity.column(), bound ? bound->column() : Int64Column{}, supply.column(),
                               limit};
    std::optional<Outcome<i64>> outcome;
    try {
        ReleasedGil released;
        StopOrSignal check{&stop, released.cancel_check()};
        outcome.emplace(
            max_flow_cut(*topology, rooms, side.bytes(), CancelCheck{&StopOrSignal::should_stop, &check}));
    } catch (const Cancelled&) {
        if (!stop.is_set() || PyErr_Occurred() != nullptr) throw;
        return status_and_cost("stopped", PyRef::new_reference_to(Py_None).release());
    }
    const i64 routed = take_or_raise(std::move(*outcome), PyExc_ValueError);
    return status_and_cost("optimal", PyRef::owned_or_throw(PyLong_FromLongLong(routed)).release());
}

}  // namespace

PyObject* max_flow_network_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return network(args, count); });
}

PyObject* max_flow_cut_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return cut(args, count); });
}

PyObject* min_cost_flow_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return solve(args, count); });
}

}  // namespace quendix::companion
