/*
 * Four threads enter one critical section twice per round and raise a plain counter at both
 * nesting depths, so any lapse in exclusion can show up as a wrong total.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win32_layer.h"

namespace {

TEST(critical_section, nested_entries_by_the_owner_still_exclude_other_threads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  constexpr int threads = 4;
  constexpr int rounds = 20000;
  long counter = 0;  // deliberately plain: only the section keeps it whole
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
        // One leave has already run, so this increment is protected only if the section counts its
        // entries and stays held until the second leave.
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // Two increments per round: 2 * 4 * 20000 = 160000.
  EXPECT_EQ(counter, 2L * threads * rounds);
  DeleteCriticalSection(&section);
}

}  // namespace
