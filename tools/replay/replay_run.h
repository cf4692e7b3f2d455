// Plays a scenario on the real demo program, headless and on virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "program_driver.h"
#include "scenario.h"

namespace tideloom::replay {

struct replay_result {
  std::vector<harness::log_line> log;
  std::uint64_t end_ms = 0;  // when the program was closed
  int exit_code = 0;
};

// Runs wWinMain, acts out each event at its time and calls `on_line` for every
// log line as it appears. Without a close in the scenario, lets time pass until
// no deadline is left and closes then. One run per process.
replay_result run_scenario(const scenario& events,
                           const std::function<void(const harness::log_line&)>& on_line);

// A log line as the transcript shows it: the time in four columns at least, the
// text in UTF-8, a line end.
std::string transcript_line(const harness::log_line& line);
// The transcript's last line, after every log line.
std::string transcript_end(int exit_code);

}  // namespace tideloom::replay
