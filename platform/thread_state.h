// What the layer keeps per thread: the message queue and, in the testing build,
// whether the thread keeps the process from settling under the test clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "intrusive_list.h"
#include "timers.h"
#include "wake_signal.h"
#include "win32_layer.h"

namespace tideloom::platform {

// Every field is guarded by state_mutex(), so a post and its consumer are never
// seen half-done by the test clock.
struct thread_state {
  // What the thread sleeps on in GetMessageW (with no screen) or on the test
  // clock; it is never in both at once.
  wake_signal signal;
  // A post has signalled since the thread last read `signal`, so further posts
  // need not wake it again.
  bool post_wake_sent = false;
  std::deque<MSG> posted;
  // Mouse and key events aimed at the thread's windows, which come after the posted
  // messages and the quit, as the system's input queue does.
  std::deque<MSG> input;
  // The timers of the thread's windows.
  thread_timers timers;
  bool quit_requested = false;
  int quit_code = 0;
  // Set by the thread's first window, GetMessageW or PostQuitMessage.
  bool owns_queue = false;
  // Blocked in GetMessageW for messages that pass the filter below.
  bool waiting_for_message = false;
  HWND filter_window = nullptr;
  UINT filter_first = 0;
  UINT filter_last = 0;
  // The thread has exited; posts to it fail.
  bool ended = false;
#if TIDELOOM_TEST_HOOKS
  // Started by _beginthreadex and its procedure has not returned yet.
  bool background = false;
  bool asleep_on_clock = false;
  // When the thread was started, in the order of _beginthreadex calls (or of the
  // first use of the record for other threads): sleeps begun at one virtual
  // moment wake in this order, whichever thread reached Sleep first.
  std::uint64_t birth = 0;
  // Its place among the threads that quiescence must look at: all but those asleep
  // on the clock and those that ended. Intrusive, so that no change of state allocates.
  list_hook<thread_state> awake;
  // Under the test clock what a background thread posts lands when the thread
  // settles (sleeps on the clock, waits for a message, or ends), all at once: so
  // no receiver acts on one post before the next of the same run has come, however
  // the threads are scheduled. The queues this thread posted to since it settled:
  std::vector<std::shared_ptr<thread_state>> posted_to_before_settling;
  // ... and how many background threads posted to this one and have not settled:
  // while any has not, GetMessageW takes nothing.
  std::size_t posters_not_settled = 0;
#endif
};

// The one mutex for all queues, timers and the test clock. Immortal, as nothing
// destroys it, so threads may still take it while the process exits.
inline constinit state_lock the_state_lock;
static_assert(std::is_trivially_destructible_v<state_lock>);
inline state_lock& state_mutex() noexcept { return the_state_lock; }

// The calling thread's record once it has one, for the inline reads below; set
// only by thread_state.cpp.
extern constinit thread_local thread_state* known_thread_state;

std::shared_ptr<thread_state> this_thread_state_shared();
// The calling thread's record, made on first use; call without state_mutex() held.
inline thread_state& this_thread_state() {
  if (known_thread_state == nullptr) this_thread_state_shared();
  return *known_thread_state;
}
// The calling thread's record if it has one; never makes one.
inline thread_state* this_thread_state_if_any() noexcept { return known_thread_state; }

// Marks the thread as owning a message queue. Requires state_mutex().
void own_queue(thread_state& state);

// The first message of `queue` for `window` (any when null) within first..last
// (any when both are 0), or queue.end().
std::deque<MSG>::const_iterator next_matching(const std::deque<MSG>& queue, HWND window,
                                              UINT first, UINT last);
std::deque<MSG>::const_iterator next_filtered(const thread_state& state, const std::deque<MSG>& queue);
// The first message of `queue` (the thread's posted or input queue) that GetMessageW
// may return now, or queue.end(). Requires state_mutex().
inline std::deque<MSG>::const_iterator next_retrievable(const thread_state& state,
                                                         const std::deque<MSG>& queue) {
  const bool filtered = state.filter_window != nullptr || state.filter_first != 0 ||
                        state.filter_last != 0;
  return filtered ? next_filtered(state, queue) : queue.begin();
}
inline std::deque<MSG>::const_iterator next_retrievable(const thread_state& state) {
  return next_retrievable(state, state.posted);
}
// Moves the message at `which` out of `queue` into `taken`. Requires state_mutex().
void take_message(std::deque<MSG>& queue, std::deque<MSG>::const_iterator which, MSG& taken);
// Makes a thread blocked in GetMessageW look at its queue and timers again.
// Requires state_mutex().
void rouse(thread_state& state);

#if TIDELOOM_TEST_HOOKS
// A record for a thread _beginthreadex is about to start, already counted as a
// busy background thread so that nobody sees the process settle before it runs.
std::shared_ptr<thread_state> begin_background_thread();
// Undoes begin_background_thread() when the thread could not be started.
void abandon_background_thread(thread_state& state);
// Called on the started thread itself before anything else asks for its record.
void adopt_thread_state(std::shared_ptr<thread_state> state);
// The thread procedure has returned. Takes state_mutex().
void end_background_thread(thread_state& state);
// Ends the calling thread's record as its exit would, so that the thread may
// adopt another; false, with nothing changed, when the thread owns a queue
// (and windows perhaps), which only its exit may end. Takes state_mutex().
bool retire_thread_state();

// Notes that `poster`, a background thread under the test clock, posted to
// `receiver`, whose messages then wait for it to settle; may throw std::bad_alloc,
// with nothing changed. Requires state_mutex().
void hold_until_settled(thread_state& poster, std::shared_ptr<thread_state> receiver);
// The thread settles: its receivers may take what it posted. Requires state_mutex().
void release_held_posts(thread_state& poster);
// Whether the background thread's posts to `receiver` must wait for it to settle.
bool holds_posts(const thread_state* poster, const thread_state& receiver);

// The thread falls asleep on the test clock, or is woken from it: a sleeper can
// never keep the process busy, so quiescence does not look at it. Requires state_mutex().
void fall_asleep_on_clock(thread_state& state);
void wake_from_clock(thread_state& state);

// Wakes a waiter in wait_for_quiescence once the change just made has settled
// the process for it; after any change that may do so. Requires state_mutex().
void note_settling();
// Makes every thread blocked in GetMessageW look again, as timers fell due.
// Requires state_mutex().
void rouse_waiting_threads();
// Waits, holding `lock` on state_mutex(), until no thread but `caller` keeps the
// process busy and some thread has owned a message queue. Each time it is so,
// `step` (when given) runs first, under the lock on whichever thread settled the
// process, and the wait goes on while it returns true: so the clock is handed
// on by the thread that settles the process, without a trip through the waiter.
void wait_for_quiescence(std::unique_lock<state_lock>& lock, const thread_state* caller,
                         bool (*step)() = nullptr);
std::size_t count_background_threads();
#endif

}  // namespace tideloom::platform
