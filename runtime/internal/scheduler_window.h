// What scheduler_window.cpp defines: the hidden window whose messages resume
// tasks and run scheduling passes, and the UI thread it fixes.
#pragma once

#include <atomic>

#include <tideloom/platform.h>

namespace tideloom {

inline constexpr UINT WM_TASK_SCHEDULE = WM_APP;
inline constexpr UINT WM_TASK_RESUME = WM_APP + 1;

// The hidden scheduler window, created on the first call; safe from any thread.
HWND get_fiber_window();
// Subclass procedure of the scheduler window: runs scheduling passes, and resumes a
// task named by WM_TASK_RESUME only when its blocking work has ended and it has not
// been resumed since; any other WM_TASK_RESUME is ignored.
LRESULT CALLBACK fiber_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR reference);

// Throws std::system_error for a platform call whose failure the runtime cannot work
// around (the scheduler window, a window's subclass), naming the call in `what`.
[[noreturn]] void throw_platform_failure(const char* what);

// Queues a scheduling pass; a failed post is left to the next scheduler message.
void post_schedule();

// Set on the thread that made the scheduler window, the UI thread.
extern constinit thread_local bool owns_fiber_window;
// Set once the scheduler window exists.
extern std::atomic<bool> fiber_window_made;

// Throws the std::logic_error of require_ui_thread, naming `operation`.
[[noreturn]] void throw_off_ui_thread(const char* operation);

// Throws std::logic_error unless the calling thread is the one that owns the
// scheduler window (any thread before it exists). `operation` names the caller.
inline void require_ui_thread(const char* operation) {
  if (owns_fiber_window || !fiber_window_made.load(std::memory_order_acquire)) return;
  throw_off_ui_thread(operation);
}
// Whether the calling thread owns the scheduler window; false everywhere before it exists.
inline bool on_ui_thread() noexcept { return owns_fiber_window; }

}  // namespace tideloom
