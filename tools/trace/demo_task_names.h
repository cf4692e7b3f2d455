// Names a demo task by its body, as the program's log does: "A", "BB", "EE2".
#pragma once

#include <string>

#include "runtime.h"

namespace tideloom::trace {

// "task" for a body that is none of the demo's.
std::string demo_task_name(const task_t& task);

}  // namespace tideloom::trace
