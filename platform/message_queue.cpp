#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "faults.h"
#include "out_of_memory.h"
#include "screen_link.h"
#include "test_clock.h"
#include "thread_state.h"
#include "timers.h"
#include "window_table.h"

namespace tideloom::platform {
namespace {

// Keeps the test clock from counting a thread as idle once it has stopped
// waiting, however it leaves GetMessageW.
struct waiting_scope {
  thread_state& state;
  ~waiting_scope() {
    state.waiting_for_message = false;
    state.filter_window = nullptr;
    state.filter_first = state.filter_last = 0;
  }
};

bool queue_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A message without a window goes to the calling thread's own queue.
  std::shared_ptr<thread_state> kept;
  thread_state* const owner = window != nullptr ? post_target(window, kept) : &this_thread_state();
  if (!owner) return false;
  {
    std::lock_guard lock(state_mutex());
    if (owner->ended) return false;
#if TIDELOOM_TEST_HOOKS
    thread_state* const poster = this_thread_state_if_any();
    const bool held = holds_posts(poster, *owner);
    if (held) hold_until_settled(*poster, std::move(kept));
#else
    constexpr bool held = false;
#endif
    owner->posted.push_back(MSG{window, message, wparam, lparam, 0, {0, 0}});
    if (owner->waiting_for_message && !held) rouse(*owner);
  }
  if (screen* active = active_screen()) active->wake();
  return true;
}

// How long GetMessageW may block before one of its timers falls due; no limit
// under the test clock, whose advance_to rouses the thread instead.
std::optional<std::chrono::milliseconds> time_to_next_timer(const thread_state& self) {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) return std::nullopt;
#endif
  const auto due = next_timer_due(self);
  if (!due) return std::nullopt;
  const std::uint64_t now = timer_clock_now();
  return std::chrono::milliseconds(*due > now ? *due - now : 0);
}

}  // namespace

void take_message(std::deque<MSG>& queue, std::deque<MSG>::const_iterator which, MSG& taken) {
  taken = *which;
  // Without a filter the first message is taken, which a deque drops for less.
  if (which == queue.begin()) {
    queue.pop_front();
  } else {
    queue.erase(which);
  }
}

void rouse(thread_state& state) {
  // One wake-up serves every post until the thread looks again.
  if (std::exchange(state.post_wake_sent, true)) return;
  state.signal.signal_on_unlock();
  if (screen* active = active_screen()) active->wake();
}

}  // namespace tideloom::platform

using namespace tideloom::platform;

BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last) {
  if (message == nullptr) return -1;
  if (window != nullptr && !owned_by_this_thread(window)) return -1;
  thread_state* const self_record =
      out_of_memory_as<thread_state*>(nullptr, [] { return &this_thread_state(); });
  if (self_record == nullptr) return -1;
  thread_state& self = *self_record;
  std::unique_lock lock(state_mutex());
  if (!self.owns_queue) own_queue(self);
  self.filter_window = window;
  self.filter_first = first;
  self.filter_last = last;
  const waiting_scope scope{self};
  while (true) {
#if TIDELOOM_TEST_HOOKS
    const bool may_take = self.posters_not_settled == 0;
#else
    constexpr bool may_take = true;
#endif
    if (const auto next = next_retrievable(self); may_take && next != self.posted.end()) {
      take_message(self.posted, next, *message);
      return message->message == WM_QUIT ? 0 : 1;
    }
    if (may_take && self.quit_requested) {
      // Consumed, so a nested loop that re-posts it passes it to the loop around it.
      self.quit_requested = false;
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quit_code), 0, 0, {0, 0}};
      return 0;
    }
    if (const auto next = next_retrievable(self, self.input); may_take && next != self.input.end()) {
      take_message(self.input, next, *message);
      return 1;
    }
    if (const auto timer = may_take ? take_due_timer(self) : std::nullopt) {
      *message = *timer;
      return 1;
    }
    if (!self.waiting_for_message) {
      self.waiting_for_message = true;
#if TIDELOOM_TEST_HOOKS
      release_held_posts(self);
      // May hand the clock on, and so make a timer of this thread due: look again.
      note_settling();
      continue;
#endif
    }
    const auto at_most = time_to_next_timer(self);
    if (screen* const active = active_screen()) {
      // The toolkit must run while we wait; a post makes it return through wake().
      self.post_wake_sent = false;
      lock.unlock();
      try {
        active->wait_for_events(at_most);
      } catch (...) {
        lock.lock();
        throw;
      }
      lock.lock();
    } else {
      const std::uint32_t seen = self.signal.current();
      self.post_wake_sent = false;
      lock.unlock();
#if TIDELOOM_TEST_HOOKS
      // Under the test clock a timer falls due only when the clock moves, which wakes us.
      self.signal.wait(seen, test_clock_in_use() ? std::nullopt : at_most);
#else
      self.signal.wait(seen, at_most);
#endif
      lock.lock();
    }
  }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::post)) return FALSE;
#endif
  return out_of_memory_as(FALSE, [&] {
    return queue_message(window, message, wparam, lparam) ? TRUE : FALSE;
  });
}

void PostQuitMessage(int exit_code) {
  thread_state& self = this_thread_state();
  std::lock_guard lock(state_mutex());
  own_queue(self);
  self.quit_requested = true;
  self.quit_code = exit_code;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  return deliver_message(message->hwnd, message->message, message->wParam, message->lParam);
}
