#include "replay_run.h"

#include <cstdio>

#include "testing.h"
#include "utf8.h"

namespace tideloom::replay {

replay_result run_scenario(const scenario& events,
                           const std::function<void(const harness::log_line&)>& on_line) {
  harness::program_driver program;
  std::size_t told = 0;
  auto tell_new_lines = [&] {
    for (; told < program.lines().size(); ++told) on_line(program.lines()[told]);
  };
  replay_result result;
  for (const scenario_event& event : events) {
    program.advance_to(event.ms);
    tell_new_lines();
    if (event.is_close()) break;
    program.click(static_cast<wchar_t>(event.button));
    tell_new_lines();
  }
  if (events.empty() || !events.back().is_close()) {
    while (const auto deadline = testing::next_deadline()) {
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
  char time[24];
  std::snprintf(time, sizeof time, "%4llu ", static_cast<unsigned long long>(line.ms));
  return time + trace::utf8(line.text) + "\n";
}

std::string transcript_end(int exit_code) { return "exit " + std::to_string(exit_code) + "\n"; }

}  // namespace tideloom::replay
