#include "replay_run.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "testing.h"
#include "utf8.h"

namespace tideloom::replay {

namespace {

// Stops the run at the first decision the recorder could not keep: a trace or a
// transcript without it would show a run that did not happen.
void refuse_a_lost_decision(const trace::decision_recorder& recorder) {
  const std::optional<trace::lost_decision> lost = recorder.loss();
  if (!lost) return;
  throw std::runtime_error("out of memory: " + trace::describe(*lost) + ", so the run stops there");
}

// A transcript line's time, in four columns at least, and the space after it.
std::string time_column(std::uint64_t ms) {
  char time[24];
  std::snprintf(time, sizeof time, "%4llu ", static_cast<unsigned long long>(ms));
  return time;
}

}  // namespace

replay_result run_scenario(const scenario& events,
                           const std::function<void(const std::string&)>& on_transcript_line,
                           const trace::decision_recorder* recorder) {
  harness::program_driver program;
  std::size_t told = 0;
  std::size_t failures_told = 0;
  auto tell_new_lines = [&] {
    for (; told < program.lines().size(); ++told) {
      on_transcript_line(transcript_line(program.lines()[told]));
    }
    if (!recorder) return;
    refuse_a_lost_decision(*recorder);
    const std::vector<trace::task_failure> failures = recorder->failures_after(failures_told);
    if (failures.empty()) return;
    const std::vector<trace::task_entry> tasks = recorder->tasks();
    for (const trace::task_failure& failure : failures) {
      on_transcript_line(transcript_note(failure, tasks));
    }
    failures_told += failures.size();
  };
  replay_result result;
  for (const scenario_event& event : events) {
    program.advance_to(event.ms);
    tell_new_lines();
    if (event.is_close()) break;
    const std::size_t spawns_before = recorder ? recorder->task_count() : 0;
    program.click(static_cast<wchar_t>(event.button));
    tell_new_lines();
    // Every button spawns; a click that made no spawn was refused, and the program
    // says nothing of it (no fiber, no memory, or too many waits for admission).
    if (recorder && recorder->task_count() == spawns_before) {
      on_transcript_line(refused_click_note(program.now(), event.button));
    }
  }
  if (events.empty() || !events.back().is_close()) {
    while (const auto deadline = test_kit::next_deadline()) {
      program.advance_to(*deadline);
      tell_new_lines();
    }
  }
  result.end_ms = program.now();
  result.exit_code = program.close();
  tell_new_lines();
  result.log = program.lines();
  return result;
}

std::string transcript_line(const harness::log_line& line) {
  return time_column(line.ms) + trace::utf8(line.text) + "\n";
}

std::string refused_click_note(std::uint64_t ms, char button) {
  return time_column(ms) + "[replay] the click on " + button + " started no task: spawn refused\n";
}

std::string transcript_note(const trace::task_failure& failure,
                            const std::vector<trace::task_entry>& tasks) {
  return time_column(failure.ms) + "[replay] " + trace::task_label(tasks, failure.task) +
         " ended by an exception: " + failure.what + "\n";
}

std::string transcript_end(int exit_code) { return "exit " + std::to_string(exit_code) + "\n"; }

}  // namespace tideloom::replay
