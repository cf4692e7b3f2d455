// The tasks that wait for a deadline on the performance counter, earliest first,
// and the one wake-up for the earliest: the deadline waker, or where it cannot be
// had the scheduler window's timer. Whoever parks a task until a time (a sleep, a
// wait with a timeout) adds it here; the wake-up's WM_TIMER takes out what is due.
// All of it runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "record.h"

namespace tideloom {

// The id of the WM_TIMER that wakes the deadlines, and of the scheduler window's
// timer that stands in for the waker.
inline constexpr UINT_PTR deadline_timer_id = 1;

// A moment on the performance counter, which the deadlines are counted on.
struct deadline_point {
  std::uint64_t counts;
};
deadline_point deadline_now() noexcept;
// The moment `timeout` from now, rounded up to the counter's next count, or now
// for zero and negative timeouts.
deadline_point deadline_after(std::chrono::milliseconds timeout) noexcept;
// Whole milliseconds from now until `deadline`, rounded up; 0 once it has come.
std::uint64_t milliseconds_until(deadline_point deadline) noexcept;

// Makes room for one more waiter, so that add_deadline cannot fail; throws
// std::bad_alloc with nothing changed.
void reserve_deadline_room();
// Adds `task` to wait until `wake_at`: after every waiter due before it or at the
// same time and added earlier. Requires reserve_deadline_room() since the last add.
void add_deadline(task_t& task, deadline_point wake_at) noexcept;
// Takes `task`, which waits for a deadline, out before its time.
void remove_deadline(task_t& task) noexcept;
// Called first on a WM_TIMER of the deadline id: what is armed or posted has come,
// and waits begun from now on are not due before the next such message.
void note_deadline_timer_came() noexcept;
// Takes the earliest waiter out if its deadline is at or before `now` and it began
// waiting before the last note_deadline_timer_came(); null otherwise.
task_t* take_due_deadline(deadline_point now) noexcept;
// Arms the wake-up for the earliest deadline, or takes it back when nobody waits; a
// deadline already due gets a WM_TIMER posted instead. Every change of the
// earliest waiter calls it, and so does the end of a WM_TIMER's handling.
void arm_from_earliest_deadline() noexcept;

}  // namespace tideloom
