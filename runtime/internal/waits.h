// What the waits share: the deadlines' heap (deadlines.h), which every timed park
// files its task in, the timeout scopes of a task, and the event wait a mark or a
// deadline ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "deadlines.h"
#include "record.h"

namespace tideloom {

inline constexpr std::uint64_t no_deadline = std::numeric_limits<std::uint64_t>::max();

// Deadlines here are counts of the deadlines' clock (deadline_point::counts).
// One with_timeout on a task's fiber: its own deadline, and the earliest of it and
// its outer scopes' with the scope it belongs to (the outer one on a tie).
struct timeout_scope {
  std::uint64_t deadline = 0;
  std::uint64_t earliest = 0;
  timeout_scope* earliest_owner = nullptr;
  timeout_scope* outer = nullptr;
};

// One task's wait on one or more events. Whoever sets `ended` first (a setter on
// any thread, a mark or a deadline on the UI thread) resumes the task; `which`
// is the index of the event whose set ended it, or npos.
struct event_wait {
  task_t* task = nullptr;
  std::atomic<bool> ended{false};
  std::size_t which = static_cast<std::size_t>(-1);
};

// Takes the task out of the deadlines' heap if it is still there. UI thread only.
inline void leave_deadlines(task_t& task) noexcept {
  if (task.sleep_slot != not_sleeping) remove_deadline(task);
}

// The earliest deadline of the task's timeout scopes, or no_deadline outside any.
inline std::uint64_t scope_deadline(const task_t& task) noexcept {
  return task.innermost_scope ? task.innermost_scope->earliest : no_deadline;
}

// Throws the cancel_t of a timeout whose scope has not caught it yet.
[[noreturn]] void throw_timeout();
// At a cancellation point, before anything changes: throws the timeout still
// uncaught by its scope, if any.
inline void deliver_timeout(const task_t& task) {
  if (task.timed_out) [[unlikely]] throw_timeout();
}

// Parks the task in `kind`, filed in the deadlines' heap until `until` or its
// scopes' deadline, whichever comes first (in none with neither), and takes it
// out again once it is entered. Must be called on the task's fiber.
void park_until(task_t& task, wait_kind kind, park_reason reason, std::uint64_t until);

// Called by the scheduler window for a task whose time in the heap has come, which
// has left the heap: notes its scope's deadline if that has come, asks its stoppable
// work to stop, and says whether the task is to be entered now.
bool deadline_came(task_t& task, deadline_point now) noexcept;

// Ends the task's event wait or sleep for a mark, queueing its resume, unless
// something else ended it first. UI thread only.
void wake_for_mark(task_t& task) noexcept;

// Queues the resume of a task whose event wait this call has just ended; safe
// from any thread.
void resume_ended_wait(task_t& task) noexcept;

// Files a spawner whose child waits for admission in the deadlines' heap for its
// scopes' deadline while the wait lasts; the deadline only notes the timeout,
// which came() then reports to the spawn's loop. May throw std::bad_alloc.
class admission_deadline {
 public:
  explicit admission_deadline(task_t* spawner);
  ~admission_deadline();
  admission_deadline(const admission_deadline&) = delete;
  admission_deadline& operator=(const admission_deadline&) = delete;
  bool came() const noexcept { return watched_ && watched_->timed_out; }

 private:
  task_t* watched_ = nullptr;
  task_t* spawner_ = nullptr;
};

}  // namespace tideloom
