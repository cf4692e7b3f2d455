/*
 * Gives a thread a non-blocking look at its own queue of input events, which the test hook fills
 * from any thread; both sides touch the queue only under the state mutex.
 */
#include <mutex>

#include "testing.h"
#include "thread_state.h"
#include "window_table.h"

using namespace tideloom::platform;

BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT flags) {
  if (message == nullptr) return FALSE;
  // Only the input queue is known to be looked at without waiting.
  if ((flags & ~(PM_REMOVE | PM_QS_INPUT)) != 0 || (flags & PM_QS_INPUT) != PM_QS_INPUT) return FALSE;
  if (window != nullptr && !owned_by_this_thread(window)) return FALSE;
  thread_state* const self = this_thread_state_if_any();
  // A thread without a record has no queue to search, and peeking does not create one.
  if (self == nullptr) return FALSE;
  std::lock_guard lock(state_mutex());
  const auto next = next_matching(self->input, window, first, last);
  if (next == self->input.end()) return FALSE;
  if ((flags & PM_REMOVE) != 0) {
    take_message(self->input, next, *message);
  } else {
    *message = *next;
  }
  return TRUE;
}

#if TIDELOOM_TEST_HOOKS
namespace tideloom::test_kit {

bool queue_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<thread_state> kept;
  thread_state* const owner = post_target(window, kept);
  if (owner == nullptr) return false;
  const auto stamp = static_cast<DWORD>(GetTickCount64());
  std::lock_guard lock(state_mutex());
  // The owner may have ended between the lookup and the lock, and would never read the event.
  if (owner->ended) return false;
  owner->input.push_back(MSG{window, message, wparam, lparam, stamp, {0, 0}});
  // An owner that is not waiting finds the event at its next look.
  if (owner->waiting_for_message) rouse(*owner);
  return true;
}

}  // namespace tideloom::test_kit
#endif
