// Writes a timeline in the Chrome trace-event format (JSON), which Perfetto and
// chrome://tracing open: one track per task, one for the log.
#pragma once

#include <ostream>
#include <string>

#include "task_timeline.h"

namespace tideloom::replay {

void write_chrome_trace(std::ostream& out, const task_timeline& timeline, const std::string& title);

}  // namespace tideloom::replay
