// What cancellation.cpp defines: claims, marks and their delivery.
//
// A mark is a pending cancellation with its reason: mark_cancelled makes one on a
// task, mark_chain_cancelled on a chain, mark_claim_victims (task_index_operations.h)
// on what a claim cancels. Beneath them, set_pending_mark sets the flag and the
// reason alone, and flag_cancelled and unflag_cancelled (task_index_operations.h)
// the flag alone, keeping the index in step.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "record.h"

namespace tideloom {

// preempt for a claimant already known, without its checks: must be called on the
// UI thread outside any observer event, with `claimant` the running task or null.
bool claim(std::uint32_t mask, std::int32_t priority, const task_t* claimant);
// Turns a pending mark on a just-resumed task into its stored error or a cancel_t.
void deliver_cancellation(task_t& task);

// Sets `cancelled` with `reason` unless a mark is pending, which keeps its own
// reason; true when this call set it. Touches no index, so any thread may call it.
inline bool set_pending_mark(task_t& task, const cancel_reason& reason) noexcept {
  if (task.cancelled.exchange(true, std::memory_order_acq_rel)) return false;
  task.mark_reason.store(reason);
  return true;
}
// Sets the task's mark for `reason` unless one is pending, which keeps its own
// reason; then asks the stoppable work it runs to stop, or wakes it from its sleep.
// True when this call made the mark. Must be called on the UI thread.
bool mark_cancelled(task_t& task, const cancel_reason& reason) noexcept;
// Marks every member of `member`'s chain cancelled, telling the observer first of
// each one not marked yet, as marked by `by`; true when one was not marked yet.
bool mark_chain_cancelled(task_t& member, const task_t* by, cancel_cause cause = cancel_cause::chain) noexcept;
// The cancel_t that a claim refused at `priority` for `mask` throws, naming the
// first refuser in registry order.
cancel_t refusal(std::uint32_t mask, std::int32_t priority, const task_t* self);
// Tells the observer and the installed failure handler that the body of `task`
// ended with `error`. Must be called on the task's fiber.
void report_failure(task_t& task, std::exception_ptr error) noexcept;

}  // namespace tideloom
