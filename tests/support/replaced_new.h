// The global operator new and delete of the executable that links the
// tideloom_replaced_new library: a test can count what one thread allocates, or
// fail that thread's n-th allocation with std::bad_alloc. Only for dedicated test
// executables: every allocation of the process goes through it.
#pragma once

#include <cstddef>

namespace tideloom::test_support {

// Counts the calling thread's allocations while it is alive.
class allocation_counter {
 public:
  allocation_counter();
  ~allocation_counter();
  allocation_counter(const allocation_counter&) = delete;
  allocation_counter& operator=(const allocation_counter&) = delete;

  // Allocations on this thread since the counter was made.
  std::size_t count() const;
};

// From now on counts the calling thread's allocations and fails the `nth` (1-based).
void fail_nth_allocation_on_this_thread(std::size_t nth);
// Stops failing; true when the armed allocation was reached and failed.
bool stop_failing_allocations();

}  // namespace tideloom::test_support
