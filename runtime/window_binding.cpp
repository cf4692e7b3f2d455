#include <unordered_map>

#include "internal/operations.h"
#include "internal/window_binding.h"

namespace tideloom {

// The tasks bound to one live window, in binding order.
struct window_binding {
  HWND window = nullptr;
  task_t* first = nullptr;
  task_t* last = nullptr;
};

namespace {

constexpr UINT_PTR binding_subclass_id = 1;

// The bindings of the live windows that have had one. Touched only on the UI
// thread; never destroyed, as windows may outlive the registry at exit.
std::unordered_map<HWND, window_binding*>& bindings() {
  static auto& map = *new std::unordered_map<HWND, window_binding*>;
  return map;
}

HWND to_hwnd(window_handle window) noexcept { return static_cast<HWND>(window.value); }

void append(window_binding& binding, task_t& task) noexcept {
  task.binding = &binding;
  task.bound_prev = binding.last;
  task.bound_next = nullptr;
  (binding.last ? binding.last->bound_next : binding.first) = &task;
  binding.last = &task;
}

constexpr cancel_reason window_gone{cancel_cause::window_destroyed, 0, 0};

// Marks every tree bound to the window, each task of it once, and forgets the
// window: the tasks keep its handle for the dump, but no list any more.
void window_destroyed(window_binding* binding) noexcept {
  bindings().erase(binding->window);
  bool any = false;
  for (task_t* task = binding->first; task;) {
    task_t* const next = task->bound_next;
    task->binding = nullptr;
    task->bound_prev = task->bound_next = nullptr;
    any = mark_chain_cancelled(*task, nullptr, cancel_cause::window_destroyed) || any;
    task = next;
  }
  delete binding;
  if (any) post_schedule();
}

// Left in place once the window is gone: the platform drops a window's subclasses
// with it, and later messages (WM_NCDESTROY on Windows) only pass through.
LRESULT CALLBACK bound_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR, DWORD_PTR reference) {
  switch (message) {
    case WM_DESTROY:
      window_destroyed(reinterpret_cast<window_binding*>(reference));
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

window_binding* binding_for(window_handle window) {
  if (!window) return nullptr;
  auto& map = bindings();
  const auto found = map.find(to_hwnd(window));
  if (found != map.end()) return found->second;
  auto binding = std::make_unique<window_binding>();
  binding->window = to_hwnd(window);
  map.reserve(map.size() + 1);
  if (!SetWindowSubclass(binding->window, bound_window_proc, binding_subclass_id,
                         reinterpret_cast<DWORD_PTR>(binding.get()))) {
    throw_platform_failure("SetWindowSubclass failed: the task cannot be bound to its window");
  }
  window_binding* const made = binding.release();
  map.emplace(made->window, made);
  return made;
}

void bind_to_window(task_t& task, window_handle window, window_binding* binding) noexcept {
  task.binding = nullptr;
  task.bound_prev = task.bound_next = nullptr;
  const task_t* const spawner = task.spawner;
  task.window = spawner ? spawner->window : window;
  if (!task.window) return;
  if (spawner) binding = spawner->binding;
  if (binding) {
    append(*binding, task);
    return;
  }
  report([&task](task_observer& observer) {
    if (!task.cancelled) observer.marked_cancelled(view_of(task), {}, cancel_cause::window_destroyed);
  });
  mark_cancelled(task, window_gone);
}

void unbind_from_window(task_t& task) noexcept {
  window_binding* const binding = task.binding;
  if (!binding) return;
  (task.bound_prev ? task.bound_prev->bound_next : binding->first) = task.bound_next;
  (task.bound_next ? task.bound_next->bound_prev : binding->last) = task.bound_prev;
  task.binding = nullptr;
  task.bound_prev = task.bound_next = nullptr;
}

}  // namespace tideloom
