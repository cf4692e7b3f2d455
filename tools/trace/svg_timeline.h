// Draws a timeline as an SVG picture: one row per task with bars for running,
// parked and waiting, cancellation marks with an arrow from the task behind
// each, and the log lines on the time axis.
#pragma once

#include <ostream>
#include <string>

#include "task_timeline.h"

namespace tideloom::trace {

void write_svg_timeline(std::ostream& out, const task_timeline& timeline, const std::string& title);

}  // namespace tideloom::trace
