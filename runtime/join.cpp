/*
 * Marks the running task as joined, then parks it until a scheduling pass finds its whole chain
 * joined or finished, or a timeout ends the wait.
 */
#include <stdexcept>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

void join() {
  refuse_inside_observer("join");
  task_t* const task = running_task();
  if (!task) throw std::logic_error("join must be called on a task's fiber");
  if (task->synchronous || task->joined) return;
  deliver_timeout(*task);
  if (task->innermost_scope) reserve_deadline_room();
  if (!task->cancelled && !claim(task->groups, 0, task)) throw refusal(task->groups, 0, task);
  set_joined(*task, true);
  if (!task->prev && !task->next) return;
  task->waiting = true;
  // This task already counts as joined, so when it was the last one outstanding it must request
  // the pass itself.
  if (members_not_done(*task) == 0) post_schedule();
  park_until(*task, wait_kind::join, park_reason::join, no_deadline);
  task->waiting = false;
  // Left by its deadline, the task has not joined after all.
  if (task->timed_out) set_joined(*task, false);
  deliver_cancellation(*task);
}

}  // namespace tideloom
