#include <stdexcept>

#include "internal.h"

const char* cancel_t::what() const noexcept { return "Unknown exception"; }

bool preempt(std::uint32_t mask, std::int32_t priority) {
  require_ui_thread("preempt");
  const task_t* const self = running_task();
  auto counts = [&](const task_t& record) {
    return record.in_use && (!self || record.tree_id != self->tree_id) &&
           (record.groups & mask) != 0;
  };
  auto& registry = task_registry();
  for (const auto& record : registry) {
    if (counts(*record) && record->priority > priority) {
      if (installed_task_observer) [[unlikely]] {
        installed_task_observer->claimed(self, mask, priority, record.get());
      }
      return false;
    }
  }
  if (installed_task_observer) [[unlikely]] {
    installed_task_observer->claimed(self, mask, priority, nullptr);
  }
  for (const auto& record : registry) {
    if (counts(*record) && record->priority <= priority) {
      if (installed_task_observer && !record->cancelled) [[unlikely]] {
        installed_task_observer->marked_cancelled(*record, self, cancel_cause::claim);
      }
      record->cancelled = true;
    }
  }
  return true;
}

void join() {
  task_t* const task = running_task();
  if (!task) throw std::logic_error("join must be called on a task's fiber");
  if (task->synchronous || task->joined) return;
  if (!task->cancelled && !preempt(task->groups, 0)) throw cancel_t{};
  task->joined = true;
  if (!task->prev && !task->next) return;
  task->waiting = true;
  // The same test as the scheduling pass's: a member that joined and runs on
  // (or parks elsewhere) is not waited for, so it must not keep this post back.
  if (chain_has_joined(tail_of(*task))) post_schedule();
  if (installed_task_observer) [[unlikely]] {
    installed_task_observer->parked(*task, park_reason::join);
  }
  if (task->return_fiber) switch_to_fiber(task->return_fiber);
  if (installed_task_observer) [[unlikely]] installed_task_observer->resumed(*task);
  task->waiting = false;
  deliver_cancellation(*task);
}

void deliver_cancellation(task_t& task) {
  if (!task.cancelled) return;
  task.cancelled = false;
  if (task.error) std::rethrow_exception(task.error);
  throw cancel_t{};
}
