#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

#include "internal/deadlines.h"
#include "internal/operations.h"
#include "internal/stall_guard.h"
#include "internal/waits.h"
#include "internal/yield.h"

namespace tideloom {

std::atomic<bool> fiber_window_made{false};
constinit thread_local bool owns_fiber_window = false;

[[noreturn]] void throw_platform_failure(const char* what) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
}

namespace {

HWND fiber_window = nullptr;
bool fiber_window_subclassed = false;

// Each step is done only until it has succeeded once, so a creation retried after
// a failure never makes a second window.
bool create_fiber_window() {
  HINSTANCE const instance = GetModuleHandleW(nullptr);
  if (!fiber_window) {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    window_class.lpszClassName = L"fiber_window_t";
    // A failed registration shows up as a failed creation below; a repeated one fails harmlessly.
    RegisterClassW(&window_class);
    fiber_window = CreateWindowExW(0, L"fiber_window_t", L"fiber_window", WS_OVERLAPPEDWINDOW, 0,
                                   0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!fiber_window) throw_platform_failure("CreateWindowExW failed: no scheduler window");
    owns_fiber_window = true;
    fiber_window_made.store(true, std::memory_order_release);
  }
  if (!fiber_window_subclassed) {
    if (!SetWindowSubclass(fiber_window, fiber_window_proc, 1,
                           reinterpret_cast<DWORD_PTR>(&fiber_window))) {
      throw_platform_failure("SetWindowSubclass failed: the scheduler window cannot resume tasks");
    }
    fiber_window_subclassed = true;
  }
  return true;
}

// Enters a task from a scheduler message: false, with the task left as it was,
// when the thread could not become a fiber to do so.
bool try_enter(task_t& task) {
  try {
    enter_task(&task);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// False when a member could not be entered; the walk stops there, and the
// members not yet resumed still wait, for the next pass.
bool resume_chain(task_t& tail) {
  const auto cancelled = [](const task_t& member) { return member.cancelled.load(); };
  if (const task_t* const marked = find_in_chain(tail, cancelled)) {
    mark_chain_cancelled(tail, marked);
  }
  for (task_t* member = &tail; member;) {
    task_t* const toward_root = member->prev;
    if (member->waiting && !try_enter(*member)) return false;
    member = toward_root;
  }
  return true;
}

enum class pass_result { done, blocking_work_runs, interrupted };

// Visits the complete chains by their tails' registry positions, as a walk over
// the registry would: a tail that a resume puts further on is still visited.
pass_result run_scheduling_pass() {
  if (counted_flag::any_set()) return pass_result::blocking_work_runs;
  auto& registry = task_registry();
  const std::size_t count = registry.size();
  for (std::size_t i = next_complete_tail(0); i < count; i = next_complete_tail(i + 1)) {
    if (!resume_chain(*registry[i])) return pass_result::interrupted;
  }
  return pass_result::done;
}

void resume_due_task(LPARAM address) {
  task_t* const task = take_due_resume(address);
  if (task && !try_enter(*task)) {
    task->resume_due.store(true, std::memory_order_release);
    post_resume(*task);
  }
}

// Resumes the sleepers of the oldest batch that marks woke, in the order marked.
void resume_woken_sleepers() {
  while (task_t* const task = next_woken_sleeper()) {
    if (!task->resume_due.exchange(false, std::memory_order_acq_rel)) continue;
    if (!try_enter(*task)) {
      task->resume_due.store(true, std::memory_order_release);
      post_resume(*task);
    }
  }
}

// Resumes, in deadline order, the sleepers whose deadline has come, then arms the
// timer for the next one.
void wake_due_sleepers() {
  note_deadline_timer_came();
  const deadline_point now = deadline_now();
  while (task_t* const task = take_due_deadline(now)) {
    if (deadline_came(*task, now) && !try_enter(*task)) {
      task->resume_due.store(true, std::memory_order_release);
      post_resume(*task);
    }
  }
  arm_from_earliest_deadline();
}

}  // namespace

void throw_off_ui_thread(const char* operation) {
  throw std::logic_error(std::string(operation) + " must be called on the thread that runs the tasks");
}

HWND get_fiber_window() {
  static const bool created = create_fiber_window();
  (void)created;
  return fiber_window;
}

void post_schedule() { PostMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0); }

LRESULT CALLBACK fiber_window_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                   DWORD_PTR reference) {
  if (message == WM_TASK_SCHEDULE || message == WM_TASK_RESUME) {
    resume_tasks_whose_resume_was_lost();
  }
  switch (message) {
    case WM_TASK_SCHEDULE:
      switch (run_scheduling_pass()) {
        case pass_result::blocking_work_runs:
          return 0;
        case pass_result::interrupted:
          post_schedule();
          break;
        case pass_result::done:
          break;
      }
      break;
    case WM_TASK_RESUME:
      if (lparam == 0) {
        resume_woken_sleepers();
      } else {
        let_input_through(lparam);
        resume_due_task(lparam);
      }
      break;
    case WM_TIMER:
      if (wparam == deadline_timer_id) wake_due_sleepers();
      break;
    case WM_TASK_HEARTBEAT:
      heartbeat_answered(wparam);
      break;
  }
  return DefSubclassProc(*reinterpret_cast<HWND*>(reference), message, wparam, lparam);
}

}  // namespace tideloom
