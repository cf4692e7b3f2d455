/*
 * Reports time in counts of a fixed frequency, taken from the monotonic clock or, while the test
 * clock is in use, from virtual time.
 */
#include "performance_counter.h"

#include <time.h>

#include <mutex>

#include "test_clock.h"
#include "thread_state.h"
#include "win32_layer.h"

namespace tideloom::platform {

std::uint64_t counter_now() {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) return virtual_now() * counts_per_virtual_ms;
#endif
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // One count is 1'000'000'000 / 10'000'000 = 100 ns, and a partial count is dropped: 2 s and 350
  // ns give 20'000'003.
  constexpr std::uint64_t ns_per_count = 1'000'000'000 / counts_per_second;
  return static_cast<std::uint64_t>(now.tv_sec) * counts_per_second +
         static_cast<std::uint64_t>(now.tv_nsec) / ns_per_count;
}

}  // namespace tideloom::platform

using namespace tideloom::platform;

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) {
    // counter_now() takes no lock itself but needs this one to read virtual time.
    std::lock_guard lock(state_mutex());
    count->QuadPart = static_cast<LONGLONG>(counter_now());
    return TRUE;
  }
#endif
  count->QuadPart = static_cast<LONGLONG>(counter_now());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = static_cast<LONGLONG>(counts_per_second);
  return TRUE;
}
