/*
 * Puts a deadline around a task's wait and decides, once the deadline or a cancelling mark
 * arrives, whether the wait ends. A parking task records its kind of wait in parked_in, which
 * deadline_came later reads to choose. The admission guard sets the same field for a spawner that
 * goes on waiting in its own loop.
 */
#include <algorithm>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

void park_until(task_t& task, wait_kind kind, park_reason reason, std::uint64_t until) {
  // The nearer limit wins: a sleep until 500 in a scope that ends at 300 wakes at 300.
  const std::uint64_t wake_at = std::min(until, scope_deadline(task));
  if (wake_at != no_deadline) add_deadline(task, deadline_point{wake_at});
  task.parked_in = kind;
  park(task, reason);
  task.parked_in = wait_kind::none;
  leave_deadlines(task);
}

bool deadline_came(task_t& task, deadline_point now) noexcept {
  // A set event or a mark that ended the wait first resumes the task itself.
  if (task.parked_in == wait_kind::event && task.event_waiting->ended.exchange(true)) return false;
  if (!task.timed_out && scope_deadline(task) <= now.counts) {
    // The owner may be an outer scope: with 500 set inside 300, the outer one is recorded, so the
    // inner with_timeout rethrows.
    task.timed_out = task.innermost_scope->earliest_owner;
    report([&](task_observer& observer) {
      observer.marked_cancelled(view_of(task), {}, cancel_cause::timeout);
    });
  }
  switch (task.parked_in) {
    case wait_kind::blocking_work:
      // The work is waited out: only work that hears its stop ends early.
      if (task.timed_out && task.work_hears_stop) {
        program_callback_scope inside{"a stop callback"};
        task.work_stop.request_stop();
      }
      return false;
    case wait_kind::admission:
      // The spawner's own loop sees its timeout after this message.
      return false;
    case wait_kind::none:
      return false;
    case wait_kind::sleep:
    case wait_kind::event:
    case wait_kind::join:
      return true;
  }
  return false;
}

void resume_ended_wait(task_t& task) noexcept {
  task.resume_due.store(true, std::memory_order_release);
  post_resume(task);
}

void wake_for_mark(task_t& task) noexcept {
  if (task.parked_in == wait_kind::sleep) {
    wake_sleeper_early(task);
    return;
  }
  // Any kind but sleep is taken to be an event wait here, so event_waiting must be set; whoever
  // flips the flag first does the resume.
  if (task.event_waiting->ended.exchange(true)) return;
  leave_deadlines(task);
  resume_ended_wait(task);
}

admission_deadline::admission_deadline(task_t* spawner) : watched_(spawner) {
  if (!spawner || !spawner->innermost_scope || spawner->timed_out) return;
  reserve_deadline_room();
  spawner_ = spawner;
  add_deadline(*spawner, deadline_point{scope_deadline(*spawner)});
  spawner->parked_in = wait_kind::admission;
}

admission_deadline::~admission_deadline() {
  if (!spawner_) return;
  spawner_->parked_in = wait_kind::none;
  leave_deadlines(*spawner_);
}

}  // namespace tideloom
