#include "thread_state.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tideloom::platform {
namespace {

#if TIDELOOM_TEST_HOOKS
struct settling {
  std::condition_variable signal;
  // Quiescence means nothing until some thread has a message loop to be idle in.
  bool queue_ever_owned = false;
  std::vector<thread_state*> live;
};

// Immortal like the mutex that guards it: threads may still end during exit.
settling& settle() {
  static auto& instance = *new settling;
  return instance;
}

void track(thread_state* state) { settle().live.push_back(state); }

void untrack(thread_state* state) {
  auto& live = settle().live;
  live.erase(std::remove(live.begin(), live.end(), state), live.end());
}

bool keeps_process_busy(const thread_state& state) {
  if (state.ended || (!state.background && !state.owns_queue)) return false;
  if (state.asleep_on_clock) return false;
  return !(state.waiting_for_message && !state.quit_requested &&
           next_retrievable(state) == state.posted.end());
}
#endif

// Ends the thread's record when the thread exits, so that a queue owner which
// has left its loop and exited no longer counts as busy.
struct thread_record {
  std::shared_ptr<thread_state> state;

  ~thread_record() {
    if (!state) return;
    std::lock_guard lock(state_mutex());
    state->ended = true;
    state->posted.clear();
#if TIDELOOM_TEST_HOOKS
    untrack(state.get());
    note_settling();
#endif
  }
};

thread_local thread_record current;

}  // namespace

std::mutex& state_mutex() {
  static auto& mutex = *new std::mutex;
  return mutex;
}

std::shared_ptr<thread_state> this_thread_state_shared() {
  if (!current.state) {
    auto state = std::make_shared<thread_state>();
#if TIDELOOM_TEST_HOOKS
    std::lock_guard lock(state_mutex());
    track(state.get());
#endif
    current.state = std::move(state);
  }
  return current.state;
}

thread_state& this_thread_state() {
  if (!current.state) this_thread_state_shared();
  return *current.state;
}

thread_state* this_thread_state_if_any() noexcept { return current.state.get(); }

void own_queue(thread_state& state) {
  state.owns_queue = true;
#if TIDELOOM_TEST_HOOKS
  settle().queue_ever_owned = true;
#endif
}

std::deque<MSG>::const_iterator next_retrievable(const thread_state& state) {
  const bool any_window = state.filter_window == nullptr;
  const bool any_message = state.filter_first == 0 && state.filter_last == 0;
  if (any_window && any_message) return state.posted.begin();
  return std::find_if(state.posted.begin(), state.posted.end(), [&](const MSG& message) {
    return (any_window || message.hwnd == state.filter_window) &&
           (any_message ||
            (message.message >= state.filter_first && message.message <= state.filter_last));
  });
}

#if TIDELOOM_TEST_HOOKS

std::shared_ptr<thread_state> begin_background_thread() {
  auto state = std::make_shared<thread_state>();
  std::lock_guard lock(state_mutex());
  state->background = true;
  track(state.get());
  return state;
}

void abandon_background_thread(thread_state& state) {
  std::lock_guard lock(state_mutex());
  state.background = false;
  untrack(&state);
  note_settling();
}

void adopt_thread_state(std::shared_ptr<thread_state> state) { current.state = std::move(state); }

void end_background_thread(thread_state& state) {
  std::lock_guard lock(state_mutex());
  state.background = false;
  note_settling();
}

void note_settling() { settle().signal.notify_all(); }

void wait_for_quiescence(std::unique_lock<std::mutex>& lock, const thread_state* caller) {
  settle().signal.wait(lock, [caller] {
    if (!settle().queue_ever_owned) return false;
    return std::none_of(settle().live.begin(), settle().live.end(), [caller](thread_state* state) {
      return state != caller && keeps_process_busy(*state);
    });
  });
}

std::size_t count_background_threads() {
  std::lock_guard lock(state_mutex());
  return static_cast<std::size_t>(std::count_if(settle().live.begin(), settle().live.end(),
                                                [](thread_state* state) { return state->background; }));
}

#endif

}  // namespace tideloom::platform
