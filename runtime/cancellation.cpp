/*
 * Decides claims on task groups and carries a cancellation from its mark to its delivery. A claim
 * that is not refused has its victims marked. mark_chain_cancelled marks a whole chain through
 * mark_cancelled, which also prods a task that can react at once. The mark surfaces as an
 * exception when deliver_cancellation runs for the task.
 */
#include <atomic>
#include <stdexcept>
#include <utility>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

const char* cancel_t::what() const noexcept { return "Unknown exception"; }

namespace {

// The first record in registry order that refuses the claim.
const task_t* first_refuser(std::uint32_t mask, std::int32_t priority, const task_t* self) {
  for (const auto& record : task_registry()) {
    // Only a strictly higher priority in another tree refuses: against mask 0b0110 at priority 5,
    // a record with groups 0b0100 refuses at 6 but not at 5.
    if (record->in_use && (!self || record->tree_id != self->tree_id) &&
        (record->groups & mask) != 0 && record->priority > priority) {
      return record.get();
    }
  }
  return nullptr;
}

// Atomic, so that the handler can be replaced from any thread while tasks run.
constinit std::atomic<failure_handler> installed_failure_handler{nullptr};

}  // namespace

void set_failure_handler(failure_handler handler) noexcept {
  installed_failure_handler.store(handler, std::memory_order_release);
}

void report_failure(task_t& task, std::exception_ptr error) noexcept {
  report([&](task_observer& observer) { observer.failed(view_of(task), error); });
  // Loaded once, so that a replacement from another thread cannot come between the null check and
  // the call.
  const failure_handler handler = installed_failure_handler.load(std::memory_order_acquire);
  if (!handler) return;
  program_callback_scope inside{"the failure handler"};
  // The task ends as it would have: a handler that fails has nowhere to report to.
  try {
    handler(view_of(task), std::move(error));
  } catch (...) {
  }
}

cancel_t refusal(std::uint32_t mask, std::int32_t priority, const task_t* self) {
  const task_t* const refuser = first_refuser(mask, priority, self);
  if (!refuser) return cancel_t{cancel_reason{cancel_cause::refused, 0, 0}};
  return cancel_t{cancel_reason{cancel_cause::refused, refuser->tree_id, refuser->priority}};
}

bool preempt(std::uint32_t mask, std::int32_t priority) {
  refuse_inside_observer("preempt");
  require_ui_thread("preempt");
  return claim(mask, priority, running_task());
}

bool claim(std::uint32_t mask, std::int32_t priority, const task_t* self) {
  const bool refused = claim_refused(mask, priority, self);
  report([&](task_observer& observer) {
    observer.claimed(view_of(self), mask, priority,
                     view_of(refused ? first_refuser(mask, priority, self) : nullptr));
  });
  if (refused) return false;
  mark_claim_victims(mask, priority, self);
  return true;
}

void deliver_cancellation(task_t& task) {
  if (!task.cancelled) {
    deliver_timeout(task);
    return;
  }
  const cancel_reason reason = task.mark_reason.load();
  unflag_cancelled(task);
  // Failed blocking work leaves both a mark and its exception; the exception itself goes on to the
  // caller, in place of a cancel_t.
  if (task.error) std::rethrow_exception(task.error);
  throw cancel_t{reason};
}

bool mark_cancelled(task_t& task, const cancel_reason& reason) noexcept {
  const bool first = set_pending_mark(task, reason);
  // Done even when a mark was already pending, as blocking_thread_proc sets that alone and leaves
  // the index to be brought up to date later.
  flag_cancelled(task);
  if (!first) return false;
  // Only the first mark prods the task. Blocking work that hears no stop gets neither branch: its
  // task stays parked until the thread is done, and hand_to_thread delivers the mark then.
  if (task.work_hears_stop) {
    program_callback_scope inside{"a stop callback"};
    task.work_stop.request_stop();
  } else if (task.parked_in == wait_kind::sleep || task.parked_in == wait_kind::event) {
    wake_for_mark(task);
  }
  return true;
}

bool mark_chain_cancelled(task_t& member, const task_t* by, cancel_cause cause) noexcept {
  // Each member of a chain that ends cancelled comes here; only the first walk can
  // find anything to mark, and the chain ends in time linear in its length.
  if (!chain_may_hold_unmarked(member)) return false;
  report([&](task_observer& observer) {
    for_each_in_chain(std::as_const(member), [&](const task_t& marked) {
      if (!marked.cancelled) observer.marked_cancelled(view_of(marked), view_of(by), cause);
    });
  });
  const cancel_reason reason =
      by ? cancel_reason{cause, by->tree_id, by->priority} : cancel_reason{cause, 0, 0};
  bool any = false;
  wake_batch woken_together;
  // The call stands to the left of `||`: the other way round, the first success would
  // short-circuit and leave the rest of the chain unmarked.
  for_each_in_chain(member, [&](task_t& marked) { any = mark_cancelled(marked, reason) || any; });
  return any;
}

bool task_handle::cancel() const {
  refuse_inside_observer("task_handle::cancel");
  require_ui_thread("task_handle::cancel");
  if (!running()) return false;
  const bool any = mark_chain_cancelled(*record_, nullptr, cancel_cause::requested);
  if (any) post_schedule();
  return any;
}

bool task_handle::running() const noexcept {
  // The generation tells the handle's task from a later one in the same record: a handle of
  // generation 3 is no longer running once the record holds 4.
  return record_ && record_->live_generation.load(std::memory_order_acquire) == generation_;
}

}  // namespace tideloom
