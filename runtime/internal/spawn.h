// What spawn.cpp defines besides spawn itself: admission and entering a task.
#pragma once

#include <functional>

#include "record.h"

namespace tideloom {

// Admits the task, marking it, unless an admitted task in use has another group mask.
bool try_admit(task_t& task);
// Dispatches the thread's messages until `done` holds after one, or the queue ends
// (a retrieved quit is posted again for the enclosing loop).
void pump_messages_until(std::function<bool()> done);
// Switches into the task and returns when it parks or ends. Must be called on the
// UI thread (std::logic_error elsewhere, or for a null task).
void enter_task(task_t* task);

}  // namespace tideloom
