// Counts what the calling thread allocates through the global operator new while
// a counter is alive; the executable that links counting_allocator.cpp replaces
// operator new and delete for the whole process.
#pragma once

#include <cstddef>

namespace runtime_test {

class allocation_counter {
 public:
  allocation_counter();
  ~allocation_counter();
  allocation_counter(const allocation_counter&) = delete;
  allocation_counter& operator=(const allocation_counter&) = delete;

  // Allocations on this thread since the counter was made.
  std::size_t count() const;
};

}  // namespace runtime_test
