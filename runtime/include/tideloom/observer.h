// A window onto the runtime's decisions for tools that trace them. The runtime
// calls the installed observer synchronously at each decision and depends on
// nothing it does; with none installed, each call site costs one branch.
#pragma once

#include <cstdint>
#include <exception>

#include "task_view.h"

namespace tideloom {

// Where a task gave its thread back.
enum class park_reason {
  join,           // waits for the rest of its chain to join or finish
  blocking_work,  // waits for its work on a background thread
  spawn,          // its new child runs or waits for admission
  sleep,          // waits in sleep_for for its deadline or a mark
  event,          // waits for an event to be set, its deadline or a mark
  yield,          // waits for the messages queued before its yield to be dispatched
};

// Why a task came to be marked cancelled.
enum class cancel_cause {
  claim,        // `by` claimed a group that it holds, at equal or higher priority
  chain,        // `by`, a member of its chain, ended cancelled or failed
  failed_work,  // its own blocking work threw; there is no `by`
  refused,      // its own claim was refused by a foreign task of higher priority;
                // only a cancel_t carries it: a refusal marks nothing
  requested,    // the program cancelled its tree through a task_handle; there is no `by`
  window_destroyed,  // the window its tree is bound to was destroyed; there is no `by`
  timeout,      // the deadline of a with_timeout scope it runs in came; there is no
                // `by`, and only that scope catches its cancel_t
};

// Every call comes on the UI thread, inside the decision, except marked_cancelled
// for failed_work, which comes on the background thread that ran the work.
// Implementations must not throw, nor call back into the runtime: spawn, join,
// preempt, run_blocking, sleep_for, task_handle::cancel, an event wait, with_timeout
// and yield called from inside an event throw std::logic_error and change nothing. Each event does nothing unless overridden, so an observer names
// only the events it uses.
class task_observer {
 public:
  virtual ~task_observer() = default;

  // `task` has its tree, groups and priority; `parent` is its spawner, empty for a root.
  virtual void spawned(task_view task, task_view parent) noexcept;
  // Another admitted task in use has a different group mask; its spawn dispatches meanwhile.
  virtual void waiting_for_admission(task_view task) noexcept;
  // Comes right before the task is first entered.
  virtual void admitted(task_view task) noexcept;
  // `claimer` (empty off a task's fiber) claimed `groups` at `priority`; `refused_by`
  // is the foreign task of higher priority that refused it, empty when it was granted.
  // The marks that a granted claim makes follow it.
  virtual void claimed(task_view claimer, std::uint32_t groups, std::int32_t priority,
                       task_view refused_by) noexcept;
  // `task` was not marked before; `by` is empty where `cause` names no task.
  virtual void marked_cancelled(task_view task, task_view by, cancel_cause cause) noexcept;
  virtual void parked(task_view task, park_reason reason) noexcept;
  // Comes when the task runs again after the park reported last.
  virtual void resumed(task_view task) noexcept;
  // `cancelled`: its body ended by cancellation or an exception, or never ran.
  virtual void finished(task_view task, bool cancelled) noexcept;
  // The body (or blocking work whose error it let through) ended with `error`, not a
  // cancel_t; comes on the task's fiber before its chain is marked.
  virtual void failed(task_view task, std::exception_ptr error) noexcept;
  // A spawn by `spawner` (empty for a root) of `groups` at `priority` was refused, as
  // max_admission_waits spawns already wait; no record was taken.
  virtual void spawn_refused(task_view spawner, std::uint32_t groups,
                             std::int32_t priority) noexcept;
};

// The observer that the runtime reports to; null, the default, reports nothing.
// Set it before the first task starts and keep it alive and in place while tasks
// run or blocking work may still end.
extern task_observer* installed_task_observer;

}  // namespace tideloom
