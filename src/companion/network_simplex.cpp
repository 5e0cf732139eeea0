/*
 * Turns seven Python arguments into column views, runs the solver on them with the interpreter
 * lock released, and turns its outcome into a status and cost pair or a Python exception.
 */
#include "companion/network_simplex.h"

#include <optional>

#include "companion/flow_arguments.h"
#include "companion/network_simplex_core.h"
#include "errors.h"
#include "released_gil.h"

namespace quendix::companion {

namespace {

PyRef solve(PyObject* const* args, Py_ssize_t count) {
    if (count != 7)
        fail(PyExc_TypeError, "min_cost_flow(tail, head, capacity, bound, cost, supply, stop, /)");
    const HeldColumn tail(args[0], "tail"), head(args[1], "head"), capacity(args[2], "capacity"),
        cost(args[4], "cost"), supply(args[5], "supply");
    std::optional<HeldColumn> bound;
    // None leaves a column of size 0, which the solver takes as capacity alone.
    if (args[3] != Py_None) bound.emplace(args[3], "bound");
    const StopFlag stop(args[6]);
    const FlowNetwork network{tail.column(),     head.column(),
                              capacity.column(), bound ? bound->column() : Int64Column{},
                              cost.column(),     supply.column()};
    std::optional<Outcome<MinCostFlow>> outcome;
    try {
        // Destroyed before the handler below runs, so the Python calls there hold the lock again.
        ReleasedGil released;
        StopOrSignal check{&stop, released.cancel_check()};
        outcome.emplace(min_cost_flow(network, CancelCheck{&StopOrSignal::should_stop, &check}));
    } catch (const Cancelled&) {
        // Only a set flag with no Python exception pending becomes a "stopped" result; otherwise
        // the cancellation travels on.
        if (!stop.is_set() || PyErr_Occurred() != nullptr) throw;
        return status_and_cost("stopped", PyRef::new_reference_to(Py_None).release());
    }
    const MinCostFlow result = take_or_raise(std::move(*outcome), PyExc_ValueError);
    if (!result.feasible) return status_and_cost("infeasible", PyRef::new_reference_to(Py_None).release());
    return status_and_cost("optimal", PyRef::owned_or_throw(PyLong_FromLongLong(result.cost)).release());
}

}  // namespace

PyObject* min_cost_flow_fn(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] { return solve(args, count); });
}

}  // namespace quendix::companion
