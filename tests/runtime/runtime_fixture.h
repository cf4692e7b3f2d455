// What the runtime's tests share: the test thread drives the message loop by hand,
// as the program's main loop would, so they need no screen and no clock; blocking
// work waits on gates.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_wait.h"
#include "gate.h"
#include "message_loop.h"
#include "registry_probe.h"
#include "internal/operations.h"

namespace runtime_test {

using namespace tideloom;

using tideloom::test_support::dispatch_queued;
using tideloom::test_support::dispatch_queued_until;
using tideloom::test_support::gate;
using tideloom::test_support::pump_until;
using tideloom::test_support::pump_until_quit;
using tideloom::test_support::records_in_use;
using tideloom::test_support::broken_chain_links;
using tideloom::test_support::records_made;
using tideloom::test_support::wait_until;

inline bool all_ended() { return records_in_use() == 0; }

inline HWND deferred_call_window();

// Runs `expire` on a thread of its own once `bound` of real time has passed,
// unless it is destroyed first.
class watchdog {
 public:
  watchdog(std::chrono::seconds bound, std::function<void()> expire)
      : thread_([this, bound, expire = std::move(expire)] {
          std::unique_lock lock{mutex_};
          if (!finished_.wait_for(lock, bound, [this] { return over_; })) expire();
        }) {}
  ~watchdog() {
    {
      std::lock_guard lock{mutex_};
      over_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool over_ = false;
  std::thread thread_;
};

// Dispatches until `done` holds, blocking while nothing is queued as pump_until does,
// but gives up after `bound` of real time, failing the test with `awaited` named: a
// watchdog thread wakes a loop that waits for a message nobody will post.
inline bool pump_until_within(const std::function<bool()>& done, const char* awaited,
                              std::chrono::seconds bound = tideloom::test_support::generous_bound) {
  const HWND wake = deferred_call_window();
  std::atomic<bool> expired{false};
  {
    const watchdog guard{bound, [&] {
                           expired = true;
                           PostMessageW(wake, WM_NULL, 0, 0);
                         }};
    pump_until([&] { return expired || done(); });
  }
  if (done()) return true;
  ADD_FAILURE() << "gave up waiting for " << awaited << " after " << bound.count() << " s";
  return false;
}

// Dispatches until every task has ended; some message must still be due, such as
// the resume of blocking work, or the test fails after the bound.
inline void pump_until_all_ended() { pump_until_within(all_ended, "every task to end"); }

// A test that starts on the process's fresh registry and must leave every record
// free and out of any chain. Tear-down first dispatches what is still queued, and
// never waits for a message that nobody posts; a test whose blocking work is still
// running settles it itself.
class runtime_fixture : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(dispatch_queued_until(all_ended)) << records_in_use() << " records left in use";
    EXPECT_EQ(broken_chain_links(), 0u) << "a chain is left broken";
  }
};

// The registry, the scheduler window and the tree numbers live as long as the
// process, so each test needs a process of its own, as ctest gives it: a run of
// more than one test in one process is refused before the first one starts.
class one_test_per_process : public ::testing::Environment {
 public:
  void SetUp() override {
    const int tests = ::testing::UnitTest::GetInstance()->test_to_run_count();
    if (tests <= 1) return;
    std::fprintf(stderr,
                 "refused: %d tests in one process, but each test starts on a fresh registry.\n"
                 "Run them through ctest, one process each:\n"
                 "  ctest --preset default -R 'spawn_test\\.'   (one suite; any regex)\n"
                 "  ctest --test-dir build/default/tests/runtime -j6   (this room)\n"
                 "or one test in this program: --gtest_filter=SUITE.NAME\n",
                 tests);
    std::exit(2);
  }
};

inline ::testing::Environment* const refuse_many_tests_in_one_process =
    ::testing::AddGlobalTestEnvironment(new one_test_per_process);

inline constexpr UINT deferred_call = WM_APP + 101;

// A window of the test's own whose procedure runs deferred calls, so a test can
// act from inside whichever message loop runs at the time, as a click would.
inline LRESULT CALLBACK deferred_call_proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == deferred_call) {
    std::unique_ptr<std::function<void()>> call{reinterpret_cast<std::function<void()>*>(lparam)};
    (*call)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

inline HWND deferred_call_window() {
  static HWND const window =
      tideloom::test_support::make_message_window(deferred_call_proc, L"runtime_test_window_t");
  return window;
}

// Queues `call` to run when the thread's running message loop reaches it.
inline void post_call(std::function<void()> call) {
  auto* queued = new std::function<void()>(std::move(call));
  if (!PostMessageW(deferred_call_window(), deferred_call, 0, reinterpret_cast<LPARAM>(queued))) {
    delete queued;
    FAIL() << "could not queue a deferred call";
  }
}

// Bounds, for its scope, a wait inside the runtime's own loops that a regression
// would make endless, such as a spawn that never gets admitted: past `bound` it
// fails the test naming `awaited` and queues a quit, which ends every nested wait.
class quit_if_stuck {
 public:
  explicit quit_if_stuck(const char* awaited,
                         std::chrono::seconds bound = tideloom::test_support::generous_bound)
      : guard_{bound, [awaited, bound] {
                 post_call([awaited, bound] {
                   ADD_FAILURE() << "gave up waiting for " << awaited << " after "
                                 << bound.count() << " s";
                   PostQuitMessage(1);
                 });
               }} {}

 private:
  watchdog guard_;
};

// Spawns a root task from the thread's own stack, as a window procedure would.
inline void spawn_root(std::uint32_t groups, std::int32_t priority, std::function<void()> body,
                       bool synchronous = false) {
  task_options_t{groups, priority, synchronous}.spawn(std::move(body));
}

// A root task of group 1 that stays admitted, parked in blocking work, until `door`
// opens; at priority 1 it refuses every join of a foreign group-1 task of priority 0.
inline void hold_group_1_at_priority(gate& door, std::int32_t priority) {
  spawn_root(1, priority, [&door] { run_blocking(door.work()); });
}

// Opens `door` and dispatches until every task has ended.
inline void release_and_settle(gate& door) {
  door.open();
  pump_until_all_ended();
}

// Marks the running task alone, as no operation of the runtime can: a claim, a
// cancel and a window's end mark trees, and failed blocking work delivers its mark
// at once. Only for a member of a chain whose others must stay unmarked; a tree is
// marked through marking_window. Must be called on a task's fiber.
inline void mark_this_task() { flag_cancelled(*current_task); }

// A window of the test's own for a root to be bound to: destroying it marks every
// task of the tree (window_destroyed), which a task may do from inside its own
// body before it has ever parked. Must be made and used on the UI thread.
class marking_window {
 public:
  marking_window() {
    deferred_call_window();  // registers the class
    window_ = CreateWindowExW(0, L"runtime_test_window_t", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~marking_window() {
    if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
  }
  marking_window(const marking_window&) = delete;
  marking_window& operator=(const marking_window&) = delete;

  // Options for a root bound to the window.
  task_options_t root(std::uint32_t groups, std::int32_t priority, bool synchronous = false) const {
    return {groups, priority, synchronous, window_};
  }
  // Closes the window, which destroys it, marking the trees bound to it.
  void mark() {
    SendMessageW(window_, WM_CLOSE, 0, 0);
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
};

// Spawns a root of group 1 whose child joins first, and dispatches what is queued
// until both end: only a scheduler pass resumes them, and no pass acts while
// blocking work is thought to run. Must be called with no other task in use.
inline bool a_joined_chain_ends_at_once() {
  spawn_root(1, 0, [] {
    task_options_t{}.spawn([] { join(); });
    join();
  });
  return dispatch_queued_until(all_ended);
}

// Parks the running task without any runtime bookkeeping; the test resumes it
// with enter_task. Must be called on a task's fiber.
inline void park_bare() { SwitchToFiber(current_task->return_fiber); }

// A root task parked by the runtime itself, in blocking work behind a gate of its
// own, from its spawn until release(). Parking makes its claim: give it a shape whose
// claim marks nothing that the test needs unmarked. Must be made on the UI thread.
class parked_root {
 public:
  explicit parked_root(std::uint32_t groups = 0, std::int32_t priority = 0) {
    handle_ = task_options_t{groups, priority, false}.spawn([this] {
      self_ = this_task();
      run_blocking(door_.work());
    });
  }
  ~parked_root() {
    if (handle_.running()) release();
  }
  parked_root(const parked_root&) = delete;
  parked_root& operator=(const parked_root&) = delete;

  // Its record, as it saw itself; a view that outlives the task names the record's next task.
  task_view view() const { return self_; }
  const task_handle& handle() const { return handle_; }
  // Opens its gate and dispatches until it has ended.
  void release() {
    door_.open();
    pump_until_within([this] { return !handle_.running(); }, "a parked root to end");
  }

 private:
  gate door_;
  task_view self_;
  task_handle handle_;
};

// Installs `observer` for its scope.
class observing {
 public:
  explicit observing(task_observer& observer) { installed_task_observer = &observer; }
  ~observing() { installed_task_observer = nullptr; }
  observing(const observing&) = delete;
  observing& operator=(const observing&) = delete;
};

// Records what tasks did, in order.
struct journal {
  std::vector<std::string> entries;
  void add(std::string entry) { entries.push_back(std::move(entry)); }
};

}  // namespace runtime_test
