/*
 * Finds windows and their owners in the shared table. A lookup by the owning thread is remembered
 * in last_own_window, which later calls trust without locking, so a record may be erased only
 * after it has been forgotten there. Callbacks see a record while the mutex is held; the screen is
 * told once it is released.
 */
#include "window_table.h"

#include "screen_link.h"
#include "thread_state.h"

namespace tideloom::platform {
constinit thread_local own_window_lookup last_own_window;

window_table& windows() {
  static auto& instance = *new window_table;
  return instance;
}

window_record* window_table::find(HWND window) { return windows.find(key_of(window)); }

window_record* window_table::find_owned(HWND window) {
  window_record* record = find(window);
  return record != nullptr && record->owner.get() == this_thread_state_if_any() ? record : nullptr;
}

// One hidden ancestor is enough: for a visible child of a hidden parent, the second round returns
// false.
bool window_table::shown(const window_record& record) {
  const window_record* at = &record;
  while (true) {
    if ((at->style & WS_VISIBLE) == 0) return false;
    if (at->parent == nullptr) return at->announced;
    at = find(at->parent);
    if (at == nullptr) return false;
  }
}

std::shared_ptr<thread_state> window_owner(HWND window) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  return record != nullptr ? record->owner : nullptr;
}

window_record* look_up_own_window(HWND window) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  window_record* record = table.find_owned(window);
  // A failed lookup leaves the remembered window in place, so asking about foreign or stale
  // handles does not cost the thread its fast path.
  if (record != nullptr) last_own_window = {window, record};
  return record;
}

void forget_own_window(HWND window) noexcept {
  if (window == last_own_window.window) last_own_window = {};
}

thread_state* window_owner(HWND window, std::shared_ptr<thread_state>& kept) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  if (record == nullptr) return nullptr;
  if (record->owner.get() == this_thread_state_if_any()) return record->owner.get();
  // Shared while the mutex is held, since the window's destruction may drop the record's own share
  // right afterwards.
  kept = record->owner;
  return kept.get();
}

bool owned_by_this_thread(HWND window) { return own_window(window) != nullptr; }

bool read_window(HWND window, const std::function<void(const window_record&)>& read) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  if (record == nullptr) return false;
  // The mutex is not recursive, so `read` must not call anything that locks the table again.
  read(*record);
  return true;
}

bool change_window_text(HWND window, const std::function<void(window_record&)>& change) {
  auto& table = windows();
  bool tell_screen;
  {
    std::lock_guard lock(table.mutex);
    window_record* record = table.find_owned(window);
    if (record == nullptr) return false;
    change(*record);
    // Decided under the lock but acted on after it, so that a screen may answer text_changed()
    // with take_text_change(), which takes the same mutex.
    tell_screen = table.shown(*record);
  }
  if (screen* active = active_screen(); active != nullptr && tell_screen) active->text_changed(window);
  return true;
}

}  // namespace tideloom::platform
