/*
 * Lets a test arrange failures in advance: the test_kit functions store a count per fault kind,
 * and take_fault spends one per successful call until that kind runs out.
 */
#include "faults.h"

#if TIDELOOM_TEST_HOOKS

#include <atomic>

#include "testing.h"

namespace tideloom::platform {
namespace {

// Indexed by enumerator value, so fault::count must stay last; all start at zero, with nothing
// armed.
std::atomic<int> armed[static_cast<int>(fault::count)];

std::atomic<int>& counter(fault kind) noexcept { return armed[static_cast<int>(kind)]; }

// Replaces what is left instead of adding: arming 2, then 3, leaves 3; zero or less disarms.
void arm(fault kind, int count) { counter(kind).store(count > 0 ? count : 0); }

}  // namespace

bool take_fault(fault kind) noexcept {
  auto& left = counter(kind);
  int seen = left.load(std::memory_order_relaxed);
  // A compare-exchange loop so that concurrent callers never take more failures than armed.
  while (seen > 0) {
    // A failed exchange reloads `seen`, so the loop rechecks it and the count never drops below
    // zero.
    if (left.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

}  // namespace tideloom::platform

namespace tideloom::test_kit {

void fail_next_fiber_creations(int count) { platform::arm(platform::fault::fiber_creation, count); }
void fail_next_thread_starts(int count) { platform::arm(platform::fault::thread_start, count); }
void fail_next_posts(int count) { platform::arm(platform::fault::post, count); }
void fail_next_thread_conversions(int count) {
  platform::arm(platform::fault::thread_conversion, count);
}
void fail_next_window_creations(int count) {
  platform::arm(platform::fault::window_creation, count);
}
void fail_next_subclassings(int count) { platform::arm(platform::fault::subclassing, count); }

}  // namespace tideloom::test_kit

#endif
