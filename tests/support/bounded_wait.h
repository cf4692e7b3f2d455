// Waits that cannot hang a test: a regression that never lets the awaited thing
// happen fails the test with a message naming it, rather than running into ctest's
// timeout. The bound is a safety net far past any honest wait, never a timing assertion.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tideloom::test_support {

inline constexpr std::chrono::seconds generous_bound{30};

// Yields until `done` holds or `bound` of real time has passed; fails, naming
// `awaited`, in the latter case. Use as ASSERT_TRUE(wait_until(...)) where the test
// cannot go on without it; safe on any thread.
template <class Done>
::testing::AssertionResult wait_until(Done done, const char* awaited,
                                      std::chrono::steady_clock::duration bound = generous_bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "gave up waiting for " << awaited << " after "
             << std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s";
    }
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tideloom::test_support
