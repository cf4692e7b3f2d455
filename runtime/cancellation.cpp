#include <stdexcept>
#include <utility>

#include "internal/operations.h"

namespace tideloom {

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
  refuse_inside_observer("preempt");
  require_ui_thread("preempt");
  const task_t* const self = running_task();
  const bool refused = claim_refused(mask, priority, self);
  report([&](task_observer& observer) {
    observer.claimed(view_of(self), mask, priority,
                     view_of(refused ? first_refuser(mask, priority, self) : nullptr));
  });
  if (refused) return false;
  mark_claimed(mask, self);
  return true;
}

void deliver_cancellation(task_t& task) {
  if (!task.cancelled) return;
  clear_mark(task);
  if (task.error) std::rethrow_exception(task.error);
  throw cancel_t{};
}

void mark_chain_cancelled(task_t& member, const task_t* by) noexcept {
  // Each member of a chain that ends cancelled comes here; only the first walk can
  // find anything to mark, and the chain ends in time linear in its length.
  if (!chain_may_hold_unmarked(member)) return;
  report([&](task_observer& observer) {
    for_each_in_chain(std::as_const(member), [&](const task_t& marked) {
      if (!marked.cancelled) observer.marked_cancelled(view_of(marked), view_of(by), cancel_cause::chain);
    });
  });
  for_each_in_chain(member, [](task_t& marked) { mark_cancelled(marked); });
}

}  // namespace tideloom
