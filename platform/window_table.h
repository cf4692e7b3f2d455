// The process-wide table of windows. Its mutex is held only briefly and never
// while a window procedure runs, so procedures may re-enter the model freely.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handle_table.h"
#include "subclass_chain.h"
#include "thread_state.h"
#include "win32_layer.h"

namespace tideloom::platform {

struct window_record {
  std::wstring class_name;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;
  std::wstring text;
  DWORD selection_start = 0;
  DWORD selection_end = 0;
  // Where the text first changed since the screen last took it; the screen has
  // seen nothing of a new window.
  DWORD unseen_from = 0;
  RECT rect{};
  DWORD style = 0;
  UINT_PTR id = 0;
  shared_chain subclasses;
  // Also the owner's identity: unlike a thread id it cannot be reused while the window holds it.
  std::shared_ptr<thread_state> owner;
  // A top-level window the screen has been told about.
  bool announced = false;
  bool being_destroyed = false;
};

struct window_table {
  std::mutex mutex;
  handle_table<window_record> windows{handle_tag::window};

  // The record of a live window, or null. Requires `mutex`.
  window_record* find(HWND window);
  // Like find(), but also null unless the calling thread owns the window. Requires `mutex`.
  window_record* find_owned(HWND window);
  // Whether the screen shows the window: it and its ancestors are visible and
  // its top-level window has been announced. Requires `mutex`.
  bool shown(const window_record& record);
};

// Immortal: background threads may post while the process exits.
window_table& windows();

inline HWND to_hwnd(std::uintptr_t key) noexcept { return reinterpret_cast<HWND>(key); }
inline std::uintptr_t key_of(HWND window) noexcept { return reinterpret_cast<std::uintptr_t>(window); }

// The window the calling thread last found among its own. Its record stays in
// place while the window lives (the table never moves a record), and the owner
// is the only thread that can erase it, which forgets it here first.
struct own_window_lookup {
  HWND window = nullptr;
  window_record* record = nullptr;
};
extern constinit thread_local own_window_lookup last_own_window;

window_record* look_up_own_window(HWND window);
// The record of a live window that the calling thread owns, or null; takes the
// table lock only when `window` is not the one the thread looked up last. The
// owner may read the record's owner, procedure and subclasses without the lock,
// as only the owner changes them, and only the owner destroys a window.
inline window_record* own_window(HWND window) {
  if (window == last_own_window.window && window != nullptr) return last_own_window.record;
  return look_up_own_window(window);
}
// Forgets the calling thread's last lookup if it was `window`, which is about to
// be erased. Requires `mutex`; must run on the owner thread.
void forget_own_window(HWND window) noexcept;

// The queue that messages posted to `window` go to; null for a stale handle.
std::shared_ptr<thread_state> window_owner(HWND window);
// The same queue for a post: the calling thread's own record needs no share, as it
// lives as long as the thread, and another thread's is shared into `kept`.
thread_state* window_owner(HWND window, std::shared_ptr<thread_state>& kept);
inline thread_state* post_target(HWND window, std::shared_ptr<thread_state>& kept) {
  if (window == last_own_window.window && window != nullptr) return this_thread_state_if_any();
  return window_owner(window, kept);
}
// True when `window` is live and belongs to the calling thread.
bool owned_by_this_thread(HWND window);
// Lets `read` look at the record under the table lock; false for a stale handle.
bool read_window(HWND window, const std::function<void(const window_record&)>& read);
// Lets `change` edit the record under the table lock, then tells the screen
// when the window is shown. Must run on the owner thread; false for a stale handle.
bool change_window_text(HWND window, const std::function<void(window_record&)>& change);

// Delivers a message to the window's subclass chain and procedure on the
// calling thread; 0 for a stale handle or a window of another thread.
LRESULT deliver_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace tideloom::platform
