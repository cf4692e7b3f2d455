// The tasks that wait for a deadline on GetTickCount64, earliest first, and the
// scheduler window's one timer, kept armed from the earliest deadline. Whoever
// parks a task until a time (a sleep, a wait with a timeout) adds it here; the
// timer's WM_TIMER takes out what is due. All of it runs on the UI thread.
#pragma once

#include <cstdint>

#include "record.h"

namespace tideloom {

// The id of the scheduler window's timer, due at the earliest deadline.
inline constexpr UINT_PTR deadline_timer_id = 1;

// Makes room for one more waiter, so that add_deadline cannot fail; throws
// std::bad_alloc with nothing changed.
void reserve_deadline_room();
// Adds `task` to wait until `wake_at`: after every waiter due before it or at the
// same time and added earlier. Requires reserve_deadline_room() since the last add.
void add_deadline(task_t& task, std::uint64_t wake_at) noexcept;
// Takes `task`, which waits for a deadline, out before its time.
void remove_deadline(task_t& task) noexcept;
// Called first on a WM_TIMER of the timer's id: what is armed or posted has come,
// and waits begun from now on are not due before the next such message.
void note_deadline_timer_came() noexcept;
// Takes the earliest waiter out if its deadline is at or before `now` and it began
// waiting before the last note_deadline_timer_came(); null otherwise.
task_t* take_due_deadline(std::uint64_t now) noexcept;
// Arms the timer for the earliest deadline, or kills it when nobody waits; a
// deadline already due gets a WM_TIMER posted instead. Every change of the
// earliest waiter calls it, and so does the end of a WM_TIMER's handling.
void arm_from_earliest_deadline() noexcept;

}  // namespace tideloom
