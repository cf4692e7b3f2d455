// What sleep.cpp defines besides sleep_for: the sleepers' heap and its timer.
#pragma once

#include <cstdint>

#include <tideloom/platform.h>

#include "record.h"

namespace tideloom {

// The id of the scheduler window's one timer, due at the earliest sleeper's deadline.
inline constexpr UINT_PTR sleep_timer_id = 1;
// Takes the earliest sleeper out of the heap if its deadline is at or before `now`;
// null otherwise. Must be called on the UI thread.
task_t* take_due_sleeper(std::uint64_t now) noexcept;
// Arms the timer for the earliest sleeper, or kills it when none sleeps; a timer
// that cannot be armed is replaced by a posted WM_TIMER. `fired`: called after the
// timer's WM_TIMER. UI thread only.
void arm_sleep_timer(bool fired) noexcept;
// Takes a marked sleeper out of the heap and queues its resume. UI thread only.
void wake_sleeper_early(task_t& task) noexcept;

}  // namespace tideloom
