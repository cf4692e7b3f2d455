// Trees bound to a window's life: the runtime's side of task_options_t::window.
#pragma once

#include "record.h"

namespace tideloom {

// The binding of `window`, made on its first use by subclassing the window so that
// its destruction reaches the runtime; null for no window. Must be called on the
// UI thread, before a record is taken: throws std::system_error when the window
// cannot be subclassed (a stale one, or one of another thread), std::bad_alloc.
window_binding* binding_for(window_handle window);
// Binds a task just entered in its tree: a root to `window` through `binding`, a
// child to its root's. A child of a tree whose window is gone already is marked.
void bind_to_window(task_t& task, window_handle window, window_binding* binding) noexcept;
// Takes a task that leaves use out of its window's list.
void unbind_from_window(task_t& task) noexcept;

}  // namespace tideloom
