/*
 * Backs the global allocation operators with malloc and, where available, aligned_alloc, asking
 * per-thread state before each request whether it must fail. The counter class and the two failure
 * functions only set and read that state. Plain and aligned requests share one numbering, and
 * memory from both goes back through free.
 */
#include "replaced_new.h"

#include <cstdlib>
#include <new>

namespace tideloom::test_support {

namespace {

// Constant-initialised thread-locals: operator new may not allocate to reach its own state.
constinit thread_local bool counting = false;
constinit thread_local std::size_t counted = 0;
constinit thread_local bool failing = false;
constinit thread_local std::size_t seen = 0;
constinit thread_local std::size_t fail_at = 0;
constinit thread_local bool failed = false;

// A request that is made to fail is still counted. The position advances only while failures are
// armed: with fail_at 3 the first two requests pass, the third fails and the fourth passes again,
// since 4 is not 3.
bool this_one_fails() noexcept {
  if (counting) ++counted;
  if (!failing || ++seen != fail_at) return false;
  failed = true;
  return true;
}

void* allocate(std::size_t size) {
  if (this_one_fails()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
  // one byte.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

#if !defined(_WIN32)
void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (this_one_fails()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc may require: 40 bytes at
  // alignment 32 give 71 / 32 * 32 = 64. Size 0 stays 0 here and gets one whole alignment below.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
#endif

}  // namespace

// The count belongs to the thread, not to the object, so two counters on one thread must not
// overlap.
allocation_counter::allocation_counter() {
  counted = 0;
  counting = true;
}

allocation_counter::~allocation_counter() { counting = false; }

std::size_t allocation_counter::count() const { return counted; }

void fail_nth_allocation_on_this_thread(std::size_t nth) {
  seen = 0;
  fail_at = nth;
  failed = false;
  failing = true;
}

// The result stays readable after this call, until the next arming clears it.
bool stop_failing_allocations() {
  failing = false;
  return failed;
}

}  // namespace tideloom::test_support

using tideloom::test_support::allocate;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Shares the path of the throwing form, so an armed failure shows up here as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

// MinGW's C runtime has no aligned_alloc; there the library's own aligned forms stay.
#if !defined(_WIN32)
using tideloom::test_support::allocate_aligned;

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
// free also releases what aligned_alloc gave, so the alignment is not needed.
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
#endif
