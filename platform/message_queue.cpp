#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "faults.h"
#include "out_of_memory.h"
#include "screen_link.h"
#include "thread_state.h"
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

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "a futex word must be a plain 32-bit integer");

// Sleeps while `signal` still holds `seen`; may return early, as its callers look again.
void wait_for_post(std::atomic<std::uint32_t>& signal, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signal), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}

void wake_post_waiter(std::atomic<std::uint32_t>& signal) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signal), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

bool queue_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A message without a window goes to the calling thread's own queue.
  const std::shared_ptr<thread_state> owner =
      window != nullptr ? window_owner(window) : this_thread_state_shared();
  if (!owner) return false;
  bool was_waiting;
  {
    std::lock_guard lock(state_mutex());
    if (owner->ended) return false;
    owner->posted.push_back(MSG{window, message, wparam, lparam, 0, {0, 0}});
    was_waiting = owner->waiting_for_message;
  }
  if (was_waiting) {
    owner->post_signal.fetch_add(1, std::memory_order_relaxed);
    wake_post_waiter(owner->post_signal);
  }
  if (screen* active = active_screen()) active->wake();
  return true;
}

}  // namespace
}  // namespace tideloom::platform

using namespace tideloom::platform;

BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last) {
  if (message == nullptr) return -1;
  if (window != nullptr && !owned_by_this_thread(window)) return -1;
  thread_state* const self_record =
      out_of_memory_as<thread_state*>(nullptr, [] { return &this_thread_state(); });
  if (self_record == nullptr) return -1;
  thread_state& self = *self_record;
  screen* const active = active_screen();
  std::unique_lock lock(state_mutex());
  own_queue(self);
  self.filter_window = window;
  self.filter_first = first;
  self.filter_last = last;
  const waiting_scope scope{self};
  while (true) {
    if (const auto next = next_retrievable(self); next != self.posted.end()) {
      *message = *next;
      // Without a filter the first message is taken, which a deque drops for less.
      if (next == self.posted.begin()) {
        self.posted.pop_front();
      } else {
        self.posted.erase(next);
      }
      return message->message == WM_QUIT ? 0 : 1;
    }
    if (self.quit_requested) {
      // Consumed, so a nested loop that re-posts it passes it to the loop around it.
      self.quit_requested = false;
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quit_code), 0, 0, {0, 0}};
      return 0;
    }
    if (!self.waiting_for_message) {
      self.waiting_for_message = true;
#if TIDELOOM_TEST_HOOKS
      note_settling();
#endif
    }
    if (active != nullptr) {
      // The toolkit must run while we wait; a post makes it return through wake().
      lock.unlock();
      try {
        active->wait_for_events();
      } catch (...) {
        lock.lock();
        throw;
      }
      lock.lock();
    } else {
      const std::uint32_t seen = self.post_signal.load(std::memory_order_relaxed);
      lock.unlock();
      wait_for_post(self.post_signal, seen);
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
