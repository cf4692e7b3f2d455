// Drives the test thread's message loop by hand, as the program's main loop would,
// so runtime tests need no screen and no clock: blocking work waits on gates.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime.h"

namespace runtime_test {

inline constexpr UINT settled_marker = WM_APP + 100;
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
  static HWND const window = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = deferred_call_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"runtime_test_window_t";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, L"runtime_test_window_t", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }();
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

// Dispatches messages until `done` holds; blocks while nothing is queued.
inline void pump_until(const std::function<bool()>& done) {
  MSG message{};
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Dispatches messages until the loop ends; returns the quit's exit code.
inline WPARAM pump_until_quit() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return message.wParam;
}

// Dispatches every message queued before the call, and whatever they post in turn
// ahead of the marker; returns without waiting for more.
inline void dispatch_queued() {
  PostMessageW(get_fiber_window(), settled_marker, 0, 0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == settled_marker) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Dispatches what is queued, round after round, until `done` holds or the rounds
// run out; unlike pump_until it never waits for a message that nobody posts.
inline bool dispatch_queued_until(const std::function<bool()>& done, int rounds = 64) {
  for (int round = 0; round < rounds && !done(); ++round) dispatch_queued();
  return done();
}

// A door that blocking work waits behind until the test opens it.
class gate {
 public:
  void open() {
    std::lock_guard lock{mutex_};
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock{mutex_};
    opened_.wait(lock, [this] { return open_; });
  }
  std::function<void()> work() {
    return [this] { wait(); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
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

inline std::size_t records_in_use();

// Opens `door` and dispatches until every task has ended.
inline void release_and_settle(gate& door) {
  door.open();
  pump_until([] { return records_in_use() == 0; });
}

inline std::size_t records_in_use() {
  std::size_t count = 0;
  for (const auto& record : task_registry()) count += record->in_use ? 1u : 0u;
  return count;
}

// Parks the running task without any runtime bookkeeping; the test resumes it
// with enter_task. Must be called on a task's fiber.
inline void park_bare() { SwitchToFiber(current_task->return_fiber); }

// Records what tasks did, in order.
struct journal {
  std::vector<std::string> entries;
  void add(std::string entry) { entries.push_back(std::move(entry)); }
};

}  // namespace runtime_test
