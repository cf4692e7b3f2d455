/*
 * Parks the running task until every member of its tree has joined or finished; a scheduling pass
 * then resumes it.
 */
#include <stdexcept>

#include "internal/operations.h"

namespace tideloom {

void join() {
  refuse_inside_observer("join");
  task_t* const task = running_task();
  if (!task) throw std::logic_error("join must be called on a task's fiber");
  if (task->synchronous || task->joined) return;
  if (!task->cancelled && !claim(task->groups, 0, task)) throw refusal(task->groups, 0, task);
  // Counted before the check below, so the last member to join sees zero and posts the pass
  // itself.
  set_joined(*task, true);
  if (!task->prev && !task->next) return;
  task->waiting = true;
  if (members_not_done(*task) == 0) post_schedule();
  park(*task, park_reason::join);
  task->waiting = false;
  deliver_cancellation(*task);
}

}  // namespace tideloom
