#include <mutex>
#include <new>

#include "win32_layer.h"

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION has no room for the mutex");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION is not aligned for the mutex");

std::recursive_mutex& mutex_of(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  ::new (static_cast<void*>(section->opaque)) std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { mutex_of(section).lock(); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { mutex_of(section).unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  using std::recursive_mutex;
  mutex_of(section).~recursive_mutex();
}
