/*
 * Runs indexed work on the calling thread and on helpers that take no signals, and gathers
 * exceptions so that they surface only after every helper is joined. SignalsBlocked covers just
 * the moment of thread creation, because a new thread inherits its creator's mask.
 */
#include "chunked/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <vector>

namespace quendix {

unsigned machine_threads() {
    // The cores this process may run on (taskset, a container's CPU set),
    // which can be fewer than the machine has.
    cpu_set_t allowed;
    // The call fails when the kernel's CPU mask is larger than cpu_set_t; the count then comes
    // from the standard library.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

namespace {

// Blocks every signal in the calling thread while alive; threads started
// meanwhile inherit the blocked set.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

void run_in_parallel(unsigned threads, const std::function<void(unsigned)>& work) {
    // Each index writes only its own element, so no lock is needed, and the joins come before the
    // reads.
    std::vector<std::exception_ptr> errors(threads);
    const auto guarded = [&](unsigned i) {
        try {
            work(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    unsigned started = 1;
    {
        SignalsBlocked blocked;
        for (; started < threads; ++started) {
            try {
                helpers.emplace_back(guarded, started);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    guarded(0);
    // With 4 threads and a refusal at index 2, helper 1 runs its share and this thread runs 0, 2
    // and 3.
    for (unsigned i = started; i < threads; ++i) guarded(i);
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

std::optional<std::thread> start_thread(std::function<void()> work) {
    SignalsBlocked blocked;
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace quendix
