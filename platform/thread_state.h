// What the layer keeps per thread: the message queue and, in the testing build,
// whether the thread keeps the process from settling under the test clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "win32_layer.h"

namespace tideloom::platform {

// Every field is guarded by state_mutex(), so a post and its consumer are never
// seen half-done by the test clock.
struct thread_state {
  // Wakes the thread from a sleep on the test clock.
  std::condition_variable wake;
  // Bumped by each post to the thread while it waits in GetMessageW with no screen,
  // and waited on as a futex outside state_mutex(): a condition variable would
  // take the mutex back as contended, and so cost its next unlock a system call.
  std::atomic<std::uint32_t> post_signal{0};
  std::deque<MSG> posted;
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
  // Links among the threads that quiescence must look at: all but those asleep on
  // the clock and those that ended. Intrusive, so that no change of state allocates.
  bool awake = false;
  thread_state* previous_awake = nullptr;
  thread_state* next_awake = nullptr;
#endif
};

// The one mutex for all queues and the test clock. Immortal.
std::mutex& state_mutex();

// The calling thread's record, made on first use; call without state_mutex() held.
thread_state& this_thread_state();
std::shared_ptr<thread_state> this_thread_state_shared();
// The calling thread's record if it has one; never makes one.
thread_state* this_thread_state_if_any() noexcept;

// Marks the thread as owning a message queue. Requires state_mutex().
void own_queue(thread_state& state);

// The first posted message GetMessageW may return now, or posted.end(). Requires state_mutex().
std::deque<MSG>::const_iterator next_retrievable(const thread_state& state);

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

// The thread falls asleep on the test clock, or is woken from it: a sleeper can
// never keep the process busy, so quiescence does not look at it. Requires state_mutex().
void fall_asleep_on_clock(thread_state& state);
void wake_from_clock(thread_state& state);

// Wakes wait_until_quiescent to look again; after any change that may settle
// the process. Requires state_mutex().
void note_settling();
// Waits, holding `lock` on state_mutex(), until no thread but `caller` keeps the
// process busy and some thread has owned a message queue.
void wait_for_quiescence(std::unique_lock<std::mutex>& lock, const thread_state* caller);
std::size_t count_background_threads();
#endif

}  // namespace tideloom::platform
