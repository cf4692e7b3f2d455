// What task.cpp defines besides the record's own members (record.h): giving the
// thread back from a task's fiber.
#pragma once

#include <tideloom/observer.h>

#include "record.h"

namespace tideloom {

// Gives the thread back to the fiber that entered `task`, telling the observer why;
// returns once the task is entered again. Must be called on `task`'s own fiber.
void park(task_t& task, park_reason reason) noexcept;

}  // namespace tideloom
