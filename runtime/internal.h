// Helpers shared by the runtime's own files; not part of its public face.
#pragma once

#include <memory>
#include <system_error>
#include <vector>

#include "runtime.h"

// The record whose fiber runs on this thread, or null off a task fiber.
inline task_t* running_task() {
  return IsThreadAFiber() ? static_cast<task_t*>(GetFiberData()) : nullptr;
}

// Takes the task out of its chain, joining its neighbours to each other.
inline void unlink_from_chain(task_t& task) {
  if (task.prev) task.prev->next = task.next;
  if (task.next) task.next->prev = task.prev;
  task.prev = nullptr;
  task.next = nullptr;
}

inline task_t& tail_of(task_t& member) {
  task_t* tail = &member;
  while (tail->next) tail = tail->next;
  return *tail;
}

// Whether every member from `tail` to the root has joined or finished, so that
// nothing in the chain is left to wait for.
inline bool chain_has_joined(const task_t& tail) {
  for (const task_t* member = &tail; member; member = member->prev) {
    if (!member->joined && !member->finished) return false;
  }
  return true;
}

// For a platform call whose failure the runtime cannot work around.
[[noreturn]] inline void throw_platform_failure(const char* what) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
}

// Throws std::logic_error unless the calling thread is the one that owns the
// scheduler window (any thread before it exists). `operation` names the caller.
void require_ui_thread(const char* operation);

// Queues a scheduling pass; a failed post is left to the next scheduler message.
void post_schedule();

// Switches to `target`, carrying the C++ runtime's exception state with the
// fiber that leaves. Must be called on the UI thread, on a fiber.
void switch_to_fiber(LPVOID target) noexcept;
// Gives a task fiber that starts an empty exception state. Must be called first on it.
void start_fiber_exception_state() noexcept;

// The record at `address` if the registry holds one there; never dereferences it first.
task_t* known_record(LPARAM address);
// Appends a new record to the registry. Must be called under registry_lock.
task_t& add_record(std::unique_ptr<task_t> record);

// The task that `address` names if its blocking work has ended and it has not
// been resumed since; consumes that resume. Must be called on the UI thread.
task_t* take_due_resume(LPARAM address);
// Queues the resume of a task whose blocking work has ended; one that cannot be
// posted is kept for the next scheduler message. Safe from any thread.
void post_resume(task_t& task) noexcept;

// Resumes the tasks whose WM_TASK_RESUME could not be posted. Must be called on
// the UI thread, by the scheduler window's procedure.
void resume_tasks_whose_resume_was_lost();

// Tells the installed observer about every member of `from`'s chain not marked
// yet, as marked by `by`: toward the tail first, then toward the root. Must be
// called with an observer installed, right before those members are marked.
void report_chain_marks(const task_t& from, const task_t* by);

// At exit: takes out of `records`, and so keeps alive, every record that a
// background thread still serves. Must be called by the registry's destruction.
void keep_records_of_live_threads(std::vector<std::unique_ptr<task_t>>& records);
