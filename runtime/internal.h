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

// For a platform call whose failure the runtime cannot work around.
[[noreturn]] inline void throw_platform_failure(const char* what) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
}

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
