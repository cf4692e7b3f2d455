#include "counting_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so that reading them inside operator new never allocates.
constinit thread_local bool counting = false;
constinit thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc{};
}

}  // namespace

namespace runtime_test {

allocation_counter::allocation_counter() {
  allocations = 0;
  counting = true;
}

allocation_counter::~allocation_counter() { counting = false; }

std::size_t allocation_counter::count() const { return allocations; }

}  // namespace runtime_test

// The array and nothrow forms of the standard library call these two.
void* operator new(std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
