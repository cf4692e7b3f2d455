#include "internal.h"

namespace {

HWND fiber_window = nullptr;

bool create_fiber_window() {
  HINSTANCE const instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  window_class.lpszClassName = L"fiber_window_t";
  // A failed registration shows up as a failed creation below.
  RegisterClassW(&window_class);
  fiber_window = CreateWindowExW(0, L"fiber_window_t", L"fiber_window", WS_OVERLAPPEDWINDOW, 0, 0,
                                 1, 1, nullptr, nullptr, instance, nullptr);
  if (!fiber_window) throw_platform_failure("CreateWindowExW failed: no scheduler window");
  if (!SetWindowSubclass(fiber_window, fiber_window_proc, 1,
                         reinterpret_cast<DWORD_PTR>(&fiber_window))) {
    throw_platform_failure("SetWindowSubclass failed: the scheduler window cannot resume tasks");
  }
  return true;
}

// The member nearest the tail that is marked cancelled, or null.
const task_t* first_cancelled(const task_t& tail) {
  for (const task_t* member = &tail; member; member = member->prev) {
    if (member->cancelled) return member;
  }
  return nullptr;
}

void resume_chain(task_t& tail) {
  if (const task_t* const marked = first_cancelled(tail)) {
    if (installed_task_observer) [[unlikely]] report_chain_marks(tail, marked);
    for (task_t* member = &tail; member; member = member->prev) member->cancelled = true;
  }
  for (task_t* member = &tail; member;) {
    task_t* const toward_root = member->prev;
    if (member->waiting) enter_task(member);
    member = toward_root;
  }
}

// False when blocking work still runs somewhere, so that nothing may be resumed yet.
// Visits the complete chains by their tails' registry positions, as a walk over
// the registry would: a tail that a resume puts further on is still visited.
bool run_scheduling_pass() {
  if (counted_flag::any_set()) return false;
  auto& registry = task_registry();
  const std::size_t count = registry.size();
  for (std::size_t i = next_complete_tail(0); i < count; i = next_complete_tail(i + 1)) {
    resume_chain(*registry[i]);
  }
  return true;
}

}  // namespace

HWND get_fiber_window() {
  static const bool created = create_fiber_window();
  (void)created;
  return fiber_window;
}

LRESULT CALLBACK fiber_window_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                   DWORD_PTR reference) {
  if (message == WM_TASK_SCHEDULE || message == WM_TASK_RESUME) {
    resume_tasks_whose_resume_was_lost();
  }
  switch (message) {
    case WM_TASK_SCHEDULE:
      if (!run_scheduling_pass()) return 0;
      break;
    case WM_TASK_RESUME:
      enter_task(reinterpret_cast<task_t*>(lparam));
      break;
  }
  return DefSubclassProc(*reinterpret_cast<HWND*>(reference), message, wparam, lparam);
}
