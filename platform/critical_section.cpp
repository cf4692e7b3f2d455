#include <atomic>
#include <mutex>
#include <new>

#include "thread_reuse.h"
#include "win32_layer.h"

namespace {

// Re-entrant on top of a plain mutex: the owner only counts its nested entries,
// which costs less than a recursive pthread mutex on every entry.
struct reentrant_mutex {
  std::mutex mutex;
  // Written by the owner only, so a thread that reads itself here is the owner.
  std::atomic<const void*> owner{nullptr};
  unsigned depth = 0;
};

static_assert(sizeof(reentrant_mutex) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION has no room for the mutex");
static_assert(alignof(reentrant_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION is not aligned for the mutex");

// The sections the calling thread holds; its address tells threads apart
// without asking the system.
constinit thread_local unsigned sections_held = 0;

reentrant_mutex& mutex_of(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<reentrant_mutex*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  ::new (static_cast<void*>(section->opaque)) reentrant_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  reentrant_mutex& lock = mutex_of(section);
  const void* const self = &sections_held;
  if (lock.owner.load(std::memory_order_relaxed) == self) {
    ++lock.depth;
    return;
  }
  lock.mutex.lock();
  lock.owner.store(self, std::memory_order_relaxed);
  lock.depth = 1;
  ++sections_held;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  reentrant_mutex& lock = mutex_of(section);
  if (--lock.depth != 0) return;
  lock.owner.store(nullptr, std::memory_order_relaxed);
  --sections_held;
  lock.mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { mutex_of(section).~reentrant_mutex(); }

bool tideloom::platform::holds_critical_section() noexcept { return sections_held != 0; }
