/*
 * Lends numpy columns to the max-flow core and turns its answers into Python objects. network()
 * builds the arc layout once and puts a shared pointer to it in a capsule; cut() opens that
 * capsule for each commodity and solves on it. Both convert their arguments while they have the
 * interpreter lock, compute without it and build their results once it is back. Failures travel as
 * C++ exceptions up to guarded in the two entry points at the end.
 */
#include "companion/max_flow.h"

#include <memory>
#include <optional>
#include <span>

#include "companion/flow_arguments.h"
#include "companion/max_flow_core.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

// The source side's bytes, written by the solve: one a node.
class HeldSide {
public:
    explicit HeldSide(PyObject* object) {
        check_status(PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT));
        if (view_.ndim != 1 || view_.itemsize != 1) {
            // A constructor that throws never gets its destructor run, so the view is given back
            // by hand before fail.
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
    // -1 is also a number a caller may pass, so only a pending exception marks a failed
    // conversion; a plain -1 goes on to the ValueError below.
    if (nodes == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    if (nodes < 0) fail(PyExc_ValueError, "max_flow_network() needs nodes to be 0 or more");
    Outcome<SharedTopology> topology = without_gil([&](const CancelCheck&) {
        return cut_topology(tail.column(), head.column(), static_cast<std::size_t>(nodes));
    });
    // held owns the pointer until the capsule exists: a failed PyCapsule_New throws and held frees
    // it, while after a success release() leaves the deleting to the capsule's destructor.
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
    // None leaves the column empty, which the solve takes as no bound: capacity 7 and limit 5 then
    // give the arc room 5, where a bound of 3 would give 3.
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
        // Cancelled comes from the stop flag or from a signal, and a pending Python exception wins
        // over the flag, so an interrupt is not reported as "stopped". The side array is still as
        // the caller left it, since the solve marks it only after the flow is complete.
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

}  // namespace quendix::companion
