// Plays a scenario on the real demo program, headless and on virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decision_recorder.h"
#include "program_driver.h"
#include "scenario.h"

namespace tideloom::replay {

struct replay_result {
  std::vector<harness::log_line> log;
  std::uint64_t end_ms = 0;  // when the program was closed
  int exit_code = 0;
};

// Runs wWinMain, acts out each event at its time and calls `on_transcript_line`
// with each line of the transcript as it comes: every log line and, after the log
// lines of a step, a note for each task that `recorder` saw end by an exception
// the runtime held (blocking work that got no thread, say) and for a click that
// spawned nothing. Stops the run with
// std::runtime_error once `recorder` lost a decision for want of memory. Without
// a close in the scenario, lets time pass until no deadline is left and closes
// then. One run per process.
replay_result run_scenario(const scenario& events,
                           const std::function<void(const std::string&)>& on_transcript_line,
                           const trace::decision_recorder* recorder = nullptr);

// A log line as the transcript shows it: the time in four columns at least, the
// text in UTF-8, a line end.
std::string transcript_line(const harness::log_line& line);
// The transcript's line for a click that spawned nothing: "<ms> [replay] the
// click on E started no task: spawn refused".
std::string refused_click_note(std::uint64_t ms, char button);
// The transcript's line for a task that ended by an exception: "<ms> [replay] A#1
// ended by an exception: <what>"; the brackets set it apart from the log's lines.
std::string transcript_note(const trace::task_failure& failure,
                            const std::vector<trace::task_entry>& tasks);
// The transcript's last line, after every log line.
std::string transcript_end(int exit_code);

}  // namespace tideloom::replay
