// An event that a task waits for without a thread, and that any thread may set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace tideloom {

struct event_waiter_node;

// Stays set from set() until reset(): every task waiting when it is set resumes,
// and a wait while it is set returns at once. It must outlive every wait on it.
class event {
 public:
  event() = default;
  event(const event&) = delete;
  event& operator=(const event&) = delete;

  // Sets the event and queues the resume of every task waiting on it, as a posted
  // message to the scheduler window; a set with no waiter is kept for the next wait.
  // Safe from any thread.
  void set();
  // Clears the event, so that later waits park again. Safe from any thread.
  void reset();
  bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

  // Parks the running task until the event is set, after the claim that sleep_for
  // makes; a cancellation point, at which a mark made meanwhile wakes it at once.
  // Returns at once, claiming nothing, while the event is set. Must be called on
  // the fiber of a task that is not synchronous; std::logic_error elsewhere.
  void wait();
  // The same with a deadline `timeout` from now: false when it came first.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  friend struct event_access;
  std::mutex mutex_;
  std::atomic<bool> set_{false};
  // The tasks waiting on it, under mutex_.
  event_waiter_node* waiters_ = nullptr;
};

// Waits as event::wait does for the first of `events` to be set and returns its
// index (the lowest of those set already); std::invalid_argument for none.
std::size_t wait_any(std::initializer_list<event*> events);
// The same with a deadline `timeout` from now: nothing when it came first.
std::optional<std::size_t> wait_any_for(std::initializer_list<event*> events,
                                        std::chrono::milliseconds timeout);

}  // namespace tideloom
