// Replaces the global operator new of the executable that links it, so that a
// test can fail the n-th allocation made by one thread with std::bad_alloc.
// Only for dedicated test executables: every allocation of the process goes
// through it.
#pragma once

#include <cstddef>

namespace reliability {

// From now on counts the calling thread's allocations and fails the `nth` (1-based).
void fail_nth_allocation_on_this_thread(std::size_t nth);
// Stops counting; true when the armed allocation was reached and failed.
bool stop_failing_allocations();

}  // namespace reliability
