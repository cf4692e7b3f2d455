// The trace of a program's own tasks, named as the program names them, on the
// kit's virtual time.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decision_recorder.h"
#include "small_program_test.h"
#include "spawn_names.h"

namespace tideloom::kit_tests {
namespace {

using namespace std::chrono_literals;
using own_task_trace = small_program_test;

// Three spawns, two named and one not, must appear in the trace in spawn order, the unnamed one
// under the default name.
TEST_F(own_task_trace, names_each_task_as_its_spawn_said) {
  trace::decision_recorder recorder(test_kit::now_ms, trace::spawned_name);
  // Installed before the first spawn, so that fetch itself is recorded as the first task.
  program().on_ui_thread([&] { installed_task_observer = &recorder; });
  program().on_ui_thread([] {
    trace::spawn_named(task_options_t{1, 0, false}, "fetch", [] {
      trace::spawn_named(task_options_t{}, "save", [] { sleep_for(1s); });
      task_options_t{}.spawn([] {});
      join();
    });
  });
  // The sleep begun at 0 falls due at exactly 1000; save then ends, which lets the join in fetch
  // return at that same time.
  program().advance_to(1000);
  program().on_ui_thread([] { installed_task_observer = nullptr; });
  const std::vector<trace::task_entry> tasks = recorder.tasks();
  std::vector<std::string> names;
  for (const trace::task_entry& task : tasks) names.push_back(task.name);
  EXPECT_EQ(names, (std::vector<std::string>{"fetch", "save", "task"})) << "an unnamed spawn is a task";
  std::vector<std::string> lines;
  for (const trace::decision& made : recorder.decisions()) lines.push_back(trace::describe(made, tasks));
  for (const char* line : {"0 save#2 spawned by fetch#1: tree", "0 save#2 parked: sleep", "1000 save#2 resumed",
                           "1000 fetch#1 finished"}) {
    // Only the start of a line has to match, and its place among the decisions does not matter, so
    // further detail at the end of a line is accepted.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [&](const std::string& made) { return made.starts_with(line); }),
              lines.end())
        << line;
  }
}

}  // namespace
}  // namespace tideloom::kit_tests
