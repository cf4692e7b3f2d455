// Entry points that have a failure result must report running out of memory
// through it, never by throwing: their callers were written for Win32.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "recorder.h"
#include "replaced_new.h"
#include "screen.h"
#include "testing.h"
#include "win32_layer.h"

using tideloom::test_support::fail_nth_allocation_on_this_thread;
using tideloom::test_support::stop_failing_allocations;

namespace {

using namespace tideloom::platform_tests;
using tideloom::platform::describe_window;

// The counter is atomic because threads from several attempts may run at once. It lives on the
// test's stack, so a test has to wait for these threads to end before it returns.
unsigned count_run(void* runs) {
  ++*static_cast<std::atomic<int>*>(runs);
  return 0;
}

// Passes everything on, so the parent behaves the same however many copies of this subclass the
// attempts install.
LRESULT passing_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                         DWORD_PTR) {
  return DefSubclassProc(window, message, wparam, lparam);
}

// A queue allocates only now and then, so one post may never meet the failure.
std::uintptr_t post_a_few(HWND window) {
  // The first refused post ends the call with 0. Posts accepted before it stay queued, so the
  // table compares no state for the two post entries.
  for (int i = 0; i < 16; ++i) {
    if (!PostMessageW(window, WM_APP, 0, 0)) return 0;
  }
  return 1;
}

// One row of the table. The loop runs `state` before arming the failure, `call` while it is armed,
// and `undo` only once it is disarmed.
struct entry_point {
  const char* name;
  // What a failure must leave as it was.
  std::function<std::size_t()> state;
  // The entry point alone, with the failure armed: nonzero for success.
  std::function<std::uintptr_t()> call;
  // Releases what a success made.
  std::function<void(std::uintptr_t)> undo;
};

TEST(allocation_failure, entry_points_report_it_as_their_failure_result) {
  const HWND parent = make_recorder(L"parent");
  std::atomic<int> runs{0};
  // Built before any failure is armed, so that making a name can't use up the allocation meant for
  // RegisterClassW. The loop below makes at most 99 calls, so 100 names are enough.
  std::vector<std::wstring> class_names;
  for (int i = 0; i < 100; ++i) class_names.push_back(L"allocation_failure_" + std::to_wstring(i));
  std::size_t next_class = 0;
  // Each attempt takes a new id: setting the same procedure and id again would only update the
  // existing subclass.
  UINT_PTR next_subclass = 0;
  const auto nothing = [] { return std::size_t{0}; };
  const auto keep = [](std::uintptr_t) {};
  const std::vector<entry_point> entry_points = {
      {"_beginthreadex", [] { return tideloom::test_kit::open_thread_handles(); },
       [&] { return _beginthreadex(nullptr, 0, count_run, &runs, 0, nullptr); },
       [](std::uintptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }},
      {"PostMessageW to a window", nothing, [&] { return post_a_few(parent); }, keep},
      {"PostMessageW to the thread", nothing, [&] { return post_a_few(nullptr); }, keep},
      {"CreateWindowExW", [&] { return describe_window(parent).children.size(); },
       [&] {
         return reinterpret_cast<std::uintptr_t>(
             make_recorder(L"a child whose name is long enough to allocate", parent, 5));
       },
       [](std::uintptr_t child) { SendMessageW(reinterpret_cast<HWND>(child), WM_CLOSE, 0, 0); }},
      {"RegisterClassW", nothing,
       [&] {
         WNDCLASSW description{};
         description.lpfnWndProc = recording_procedure;
         // A name already registered would be refused for that reason, which would look like a
         // failed allocation, so each attempt uses the next one.
         description.lpszClassName = class_names.at(next_class++).c_str();
         return std::uintptr_t(RegisterClassW(&description));
       },
       keep},
      {"SetWindowSubclass", nothing,
       [&] { return std::uintptr_t(SetWindowSubclass(parent, passing_subclass, ++next_subclass, 0)); },
       keep},
  };
  for (const entry_point& entry : entry_points) {
    bool failed_once = false;
    // Fails the first allocation of the call, then the second, and so on until a call ends without
    // reaching the nth. For a call that allocates twice, attempts 1 and 2 are hit, and attempt 3
    // must succeed and ends the loop.
    for (std::size_t nth = 1;; ++nth) {
      ASSERT_LT(nth, 100u) << entry.name << " never stops allocating";
      // Taken before arming, since reading the state may itself allocate.
      const std::size_t before = entry.state();
      std::uintptr_t result = 0;
      fail_nth_allocation_on_this_thread(nth);
      try {
        result = entry.call();
      } catch (...) {
        // Disarmed first, because building the failure message allocates too.
        stop_failing_allocations();
        ADD_FAILURE() << entry.name << " threw when allocation " << nth << " failed";
        continue;
      }
      // Must come before `undo` and the checks, which may allocate. The result tells whether the
      // call got as far as the nth allocation.
      const bool hit = stop_failing_allocations();
      if (result != 0) entry.undo(result);
      if (!hit) {
        EXPECT_NE(result, 0u) << entry.name << " fails with memory to spare";
        break;
      }
      // A call may also succeed despite the failed allocation; then there is nothing to compare.
      // At least one attempt must report failure, though, or the check after the loop fails.
      if (result == 0) {
        failed_once = true;
        EXPECT_EQ(entry.state(), before) << entry.name << " failed halfway at allocation " << nth;
      }
    }
    EXPECT_TRUE(failed_once) << entry.name << " never reported a failed allocation";
  }
  EXPECT_TRUE(tideloom::test_support::wait_until(
      [] { return tideloom::test_kit::live_background_threads() == 0; },
      "every background thread to end"));
}

TEST(allocation_failure, closing_a_handle_allocates_nothing) {
  std::atomic<int> runs{0};
  const auto handle = _beginthreadex(nullptr, 0, count_run, &runs, 0, nullptr);
  ASSERT_NE(handle, 0u);
  // Armed only after the thread exists, so the first allocation inside CloseHandle would be the
  // one to fail, and stop_failing_allocations would then return true.
  fail_nth_allocation_on_this_thread(1);
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(handle)));
  EXPECT_FALSE(stop_failing_allocations());
  EXPECT_TRUE(tideloom::test_support::wait_until(
      [] { return tideloom::test_kit::live_background_threads() == 0; },
      "every background thread to end"));
}

}  // namespace
