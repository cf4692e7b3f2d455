/*
 * Puts the caller to sleep: a thread that is no fiber or a synchronous task blocks in Sleep, while
 * another task parks until its deadline or an early wake.
 */
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "internal/deadlines.h"
#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

namespace {

DWORD inline_milliseconds(std::chrono::milliseconds duration) {
  // One below INFINITE, so a huge duration never becomes an endless Sleep; -5 ms becomes 0.
  constexpr auto longest = static_cast<std::chrono::milliseconds::rep>(0xFFFFFFFEu);
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, longest));
}

}  // namespace

void wake_sleeper_early(task_t& task) noexcept {
  remove_deadline(task);
  queue_resume_of_woken_sleeper(task);
}

void sleep_for(std::chrono::milliseconds duration) {
  refuse_inside_observer("sleep_for");
  if (!IsThreadAFiber()) {
    Sleep(inline_milliseconds(duration));
    return;
  }
  task_t* const task = static_cast<task_t*>(GetFiberData());
  if (!task) throw std::logic_error("sleep_for must be called on a task's fiber");
  if (task->synchronous) {
    Sleep(inline_milliseconds(duration));
    return;
  }
  deliver_timeout(*task);
  reserve_deadline_room();
  if (!claim(task->groups, task->priority, task)) throw refusal(task->groups, task->priority, task);
  // Drops an earlier mark, so that deliver_cancellation below sees only one made during this
  // sleep.
  unflag_cancelled(*task);
  park_until(*task, wait_kind::sleep, park_reason::sleep, deadline_after(duration).counts);
  deliver_cancellation(*task);
}

}  // namespace tideloom
