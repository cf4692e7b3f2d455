// What blocking.cpp defines besides run_blocking: the work's thread, and the
// resumes that its end queues.
#pragma once

#include <memory>
#include <vector>

#include "record.h"

namespace tideloom {

// Thread procedure of run_blocking; its parameter is the task it serves.
unsigned WINAPI blocking_thread_proc(void* parameter);
// How many threads of blocking work run now, or are about to start; safe from any thread.
std::size_t live_blocking_threads();

// The task that `address` names if its blocking work has ended and it has not
// been resumed since; consumes that resume. Must be called on the UI thread.
task_t* take_due_resume(LPARAM address);
// Queues the resume of a task whose blocking work has ended; one that cannot be
// posted is kept for the next scheduler message. Safe from any thread.
void post_resume(task_t& task) noexcept;

// Resumes the tasks whose WM_TASK_RESUME could not be posted. Must be called on
// the UI thread, by the scheduler window's procedure.
void resume_tasks_whose_resume_was_lost();

// At exit: takes out of `records`, and so keeps alive, every record that a
// background thread still serves. Must be called by the registry's destruction.
void keep_records_of_live_threads(std::vector<std::unique_ptr<task_t>>& records);

}  // namespace tideloom
