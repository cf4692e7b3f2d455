#include "thread_state.h"

#include <algorithm>
#include <utility>

#include "test_clock.h"

namespace tideloom::platform {
namespace {

#if TIDELOOM_TEST_HOOKS
struct awake_hook {
  list_hook<thread_state>& operator()(thread_state& state) const noexcept { return state.awake; }
};

// One thread blocked in wait_for_quiescence; lives on that thread's stack.
struct quiescence_waiter {
  const thread_state* caller = nullptr;
  bool (*step)() = nullptr;
  bool settled = false;
  wake_signal signal;
  quiescence_waiter* next = nullptr;
};

struct settling {
  // Each is woken alone, and only once the process has settled for it, so that
  // the many changes on the way there cost no wake-up of anybody.
  quiescence_waiter* waiters = nullptr;
  // Quiescence means nothing until some thread has a message loop to be idle in.
  bool queue_ever_owned = false;
  std::uint64_t births = 0;
  // The threads with a record that are not asleep on the clock: the only ones that
  // can keep the process busy, so that a check costs what is awake.
  intrusive_list<thread_state, awake_hook> awake;
  std::size_t background_threads = 0;
};

// Immortal like the mutex that guards it: threads may still end during exit.
settling& settle() {
  static auto& instance = *new settling;
  return instance;
}

void track(thread_state* state) { settle().awake.push_front(*state); }

void untrack(thread_state* state) { settle().awake.remove(*state); }

bool keeps_process_busy(const thread_state& state) {
  if (state.ended || (!state.background && !state.owns_queue)) return false;
  if (state.asleep_on_clock) return false;
  return !(state.waiting_for_message && !state.quit_requested &&
           next_retrievable(state) == state.posted.end() &&
           next_retrievable(state, state.input) == state.input.end() && !has_due_timer(state));
}

bool quiescent_for(const thread_state* caller) {
  if (!settle().queue_ever_owned) return false;
  for (const thread_state& state : settle().awake) {
    if (&state != caller && keeps_process_busy(state)) return false;
  }
  return true;
}

// Whether the waiter may stop waiting; takes its steps while the process is quiet.
bool settled_for(const quiescence_waiter& waiter) {
  while (quiescent_for(waiter.caller)) {
    if (waiter.step == nullptr || !waiter.step()) return true;
  }
  return false;
}
#endif

// The thread is gone as far as the record's users can tell: posts to it fail
// and it keeps nothing busy. Takes state_mutex().
void end_record(thread_state& state) {
  std::lock_guard lock(state_mutex());
  state.ended = true;
  state.posted.clear();
  end_all_timers(state);
#if TIDELOOM_TEST_HOOKS
  release_held_posts(state);
  untrack(&state);
  note_settling();
#endif
}

// Ends the thread's record when the thread exits, so that a queue owner which
// has left its loop and exited no longer counts as busy.
struct thread_record {
  std::shared_ptr<thread_state> state;

  ~thread_record() {
    if (state) end_record(*state);
  }
};

thread_local thread_record current;

}  // namespace

constinit thread_local thread_state* known_thread_state = nullptr;

std::shared_ptr<thread_state> this_thread_state_shared() {
  if (!current.state) {
    auto state = std::make_shared<thread_state>();
#if TIDELOOM_TEST_HOOKS
    std::lock_guard lock(state_mutex());
    state->birth = settle().births++;
    track(state.get());
#endif
    current.state = std::move(state);
    known_thread_state = current.state.get();
  }
  return current.state;
}

void own_queue(thread_state& state) {
  state.owns_queue = true;
#if TIDELOOM_TEST_HOOKS
  settle().queue_ever_owned = true;
#endif
}

std::deque<MSG>::const_iterator next_matching(const std::deque<MSG>& queue, HWND window,
                                              UINT first, UINT last) {
  const bool any_window = window == nullptr;
  const bool any_message = first == 0 && last == 0;
  return std::find_if(queue.begin(), queue.end(), [&](const MSG& message) {
    return (any_window || message.hwnd == window) &&
           (any_message || (message.message >= first && message.message <= last));
  });
}

std::deque<MSG>::const_iterator next_filtered(const thread_state& state, const std::deque<MSG>& queue) {
  return next_matching(queue, state.filter_window, state.filter_first, state.filter_last);
}

#if TIDELOOM_TEST_HOOKS

std::shared_ptr<thread_state> begin_background_thread() {
  auto state = std::make_shared<thread_state>();
  std::lock_guard lock(state_mutex());
  state->background = true;
  state->birth = settle().births++;
  ++settle().background_threads;
  track(state.get());
  return state;
}

void abandon_background_thread(thread_state& state) {
  std::lock_guard lock(state_mutex());
  state.background = false;
  --settle().background_threads;
  untrack(&state);
  note_settling();
}

void adopt_thread_state(std::shared_ptr<thread_state> state) {
  current.state = std::move(state);
  known_thread_state = current.state.get();
}

bool retire_thread_state() {
  if (!current.state) return true;
  if (current.state->owns_queue) return false;
  end_record(*current.state);
  current.state.reset();
  known_thread_state = nullptr;
  return true;
}

void end_background_thread(thread_state& state) {
  std::lock_guard lock(state_mutex());
  release_held_posts(state);
  state.background = false;
  --settle().background_threads;
  note_settling();
}

bool holds_posts(const thread_state* poster, const thread_state& receiver) {
  return poster != nullptr && poster != &receiver && poster->background && test_clock_in_use();
}

void hold_until_settled(thread_state& poster, std::shared_ptr<thread_state> receiver) {
  auto& receivers = poster.posted_to_before_settling;
  if (std::find(receivers.begin(), receivers.end(), receiver) != receivers.end()) return;
  receivers.push_back(receiver);
  ++receiver->posters_not_settled;
}

void release_held_posts(thread_state& poster) {
  for (const auto& receiver : poster.posted_to_before_settling) {
    if (--receiver->posters_not_settled == 0 && receiver->waiting_for_message) rouse(*receiver);
  }
  poster.posted_to_before_settling.clear();
}

void fall_asleep_on_clock(thread_state& state) {
  release_held_posts(state);
  state.asleep_on_clock = true;
  untrack(&state);
}

void wake_from_clock(thread_state& state) {
  state.asleep_on_clock = false;
  track(&state);
}

void note_settling() {
  for (quiescence_waiter* waiter = settle().waiters; waiter; waiter = waiter->next) {
    if (waiter->settled || !settled_for(*waiter)) continue;
    waiter->settled = true;
    waiter->signal.signal_on_unlock();
  }
}

void rouse_waiting_threads() {
  for (thread_state& state : settle().awake) {
    if (state.waiting_for_message) rouse(state);
  }
}

void wait_for_quiescence(std::unique_lock<state_lock>& lock, const thread_state* caller,
                         bool (*step)()) {
  quiescence_waiter self;
  self.caller = caller;
  self.step = step;
  if (settled_for(self)) return;
  self.next = std::exchange(settle().waiters, &self);
  while (!self.settled) {
    const std::uint32_t seen = self.signal.current();
    lock.unlock();
    self.signal.wait(seen);
    lock.lock();
  }
  quiescence_waiter** link = &settle().waiters;
  while (*link != &self) link = &(*link)->next;
  *link = self.next;
}

std::size_t count_background_threads() {
  std::lock_guard lock(state_mutex());
  return settle().background_threads;
}

#endif

}  // namespace tideloom::platform
