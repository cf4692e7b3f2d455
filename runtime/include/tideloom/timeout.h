// A deadline for a part of a task: the scope, not the tree, is cancelled.
#pragma once

#include <chrono>
#include <functional>

namespace tideloom {

// Runs `body` in the calling task; true when it returned, false when this scope's
// deadline, `duration` from now, ended it. Once the deadline has come the task
// meets cancel_t (cause timeout) at each cancellation point inside the scope
// (sleep_for, an event wait, join, run_blocking: stoppable work hears its stop;
// a spawn's wait for admission), and this scope catches it; any other cancel_t,
// an outer scope's timeout included, passes through. Nested, the earliest deadline
// wins and the scope it belongs to catches. Nothing else is marked, and the deadline
// never comes after the scope has returned. Off a fiber or for a synchronous task
// the body runs without a deadline. Must be called on the UI thread.
bool with_timeout(std::chrono::milliseconds duration, const std::function<void()>& body);

}  // namespace tideloom
