// Writes a timeline in the Chrome trace-event format (JSON), which Perfetto and
// chrome://tracing open: one track per task, one for the log.
#pragma once

#include <ostream>
#include <string>

#include "task_timeline.h"

namespace tideloom::trace {

// `clock_note` says in the file what its milliseconds are: virtual or real.
void write_chrome_trace(std::ostream& out, const task_timeline& timeline, const std::string& title,
                        const std::string& clock_note);

}  // namespace tideloom::trace
