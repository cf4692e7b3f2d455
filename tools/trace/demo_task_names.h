// Names a demo task by its body, as the program's log does: "A", "BB", "EE2".
#pragma once

#include <string>

#include <tideloom/task_view.h>

namespace tideloom::trace {

// "task" for a body that is none of the demo's. Reads the record's body, which the
// public view does not show.
std::string demo_task_name(task_view task);

}  // namespace tideloom::trace
