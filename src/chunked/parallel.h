// Work spread over the machine's cores: how many threads to use, and one
// way to start them and wait for them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace quendix {

// The threads this process can run at once on the machine (at least 1).
unsigned machine_threads();

// Runs work(0) .. work(threads - 1) at the same time, work(0) on the calling
// thread, and returns once all have ended. The helper threads start with
// every signal blocked, so that a signal (Ctrl-C) reaches the calling
// thread, the only one that answers it. When the system refuses a thread,
// its share runs on the calling thread after work(0). The first exception
// thrown (by work(0) first, then by index) is rethrown after all have ended.
void run_in_parallel(unsigned threads, const std::function<void(unsigned)>& work);

// Starts work() on a new thread that, like run_in_parallel's helpers, has
// every signal blocked; nothing when the system refuses a thread.
std::optional<std::thread> start_thread(std::function<void()> work);

}  // namespace quendix
