// Names a program's own tasks for the trace: the name said just before a spawn
// belongs to the task that spawn makes.
#pragma once

#include <string>
#include <utility>

#include <functional>

#include <tideloom/runtime.h>

namespace tideloom::trace {

// Spawns `body` as `options.spawn` does, its task named `name` in the trace. A
// spawn it makes inside the body is named apart. Throws what spawn throws.
task_handle spawn_named(const task_options_t& options, std::string name, std::function<void()> body);

// The recorder's name for a task: the name of spawn_named, or "task" for a task
// spawned otherwise. Pass it as decision_recorder's `name_of`; called in the
// observer's spawned event, on the UI thread.
std::string spawned_name(task_view task);

}  // namespace tideloom::trace
