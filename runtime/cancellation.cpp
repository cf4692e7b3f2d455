#include <stdexcept>

#include "internal.h"

const char* cancel_t::what() const noexcept { return "Unknown exception"; }

namespace {

// The first record in registry order that refuses the claim; only for the observer.
const task_t* first_refuser(std::uint32_t mask, std::int32_t priority, const task_t* self) {
  for (const auto& record : task_registry()) {
    if (record->in_use && (!self || record->tree_id != self->tree_id) &&
        (record->groups & mask) != 0 && record->priority > priority) {
      return record.get();
    }
  }
  return nullptr;
}

}  // namespace

bool preempt(std::uint32_t mask, std::int32_t priority) {
  require_ui_thread("preempt");
  const task_t* const self = running_task();
  if (claim_refused(mask, priority, self ? self->index.tree : nullptr)) {
    if (installed_task_observer) [[unlikely]] {
      installed_task_observer->claimed(self, mask, priority, first_refuser(mask, priority, self));
    }
    return false;
  }
  if (installed_task_observer) [[unlikely]] {
    installed_task_observer->claimed(self, mask, priority, nullptr);
  }
  mark_claimed(mask, self);
  return true;
}

void join() {
  task_t* const task = running_task();
  if (!task) throw std::logic_error("join must be called on a task's fiber");
  if (task->synchronous || task->joined) return;
  if (!task->cancelled && !preempt(task->groups, 0)) throw cancel_t{};
  set_joined(*task, true);
  if (!task->prev && !task->next) return;
  task->waiting = true;
  if (task->index.tree->not_done == 0) post_schedule();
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
  clear_mark(task);
  if (task.error) std::rethrow_exception(task.error);
  throw cancel_t{};
}
