/*
 * Runs the demo program on virtual time and compares what it logs with the expected text. The
 * parameterised test replays a scenario file while an observer keeps the stall guard running, then
 * joins the logged lines and the exit code into one transcript. The later tests drive the program
 * directly with clicks and clock steps, covering a close with unfinished tasks, commands from no
 * button and a failed fiber creation.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tideloom/diagnostics.h>
#include <tideloom/observer.h>

#include "demo.h"
#include "program_driver.h"
#include "replay_run.h"
#include "internal/operations.h"
#include "scenario.h"
#include "testing.h"

using namespace tideloom;

using tideloom::harness::format_transcript;
using tideloom::harness::log_line;
using tideloom::harness::program_driver;
using tideloom::replay::parse_scenario;
using tideloom::replay::replay_result;
using tideloom::replay::run_scenario;
using tideloom::replay::transcript_end;
using tideloom::replay::transcript_line;

namespace {

// Every scenario committed with its transcript, which was worked out by hand from
// the rules; the program must match it line by line and millisecond by millisecond.
std::vector<std::filesystem::path> committed_scenarios() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(TIDELOOM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".txt") found.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps the order of the cases the same from run to
  // run.
  std::sort(found.begin(), found.end());
  return found;
}

std::string file_text(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are stored, since the transcript is compared byte for
  // byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::atomic<int> stall_reports{0};

void note_stall(const stall&) { stall_reports.fetch_add(1); }

// Starts the stall guard on the program's UI thread at its first spawn, with a
// threshold far above any dispatch: on the guard's real time, virtual jumps are no stall.
class guard_at_first_spawn final : public task_observer {
 public:
  void spawned(task_view, task_view) noexcept override {
    if (started_) return;
    started_ = true;
    try {
      set_stall_handler(std::chrono::seconds{5}, note_stall);
    } catch (...) {
      // An exception leaving this noexcept override would end the process, so a failed start is
      // turned into a count far below 0 that the test can tell from real stalls.
      stall_reports.store(-1000);
    }
  }

 private:
  bool started_ = false;
};

class program_timeline : public ::testing::TestWithParam<std::filesystem::path> {};

}  // namespace

TEST_P(program_timeline, logs_each_line_at_its_time) {
  std::ifstream scenario_file(GetParam());
  guard_at_first_spawn guard;
  // The observer is a local, so the global pointer is cleared again before the test returns.
  installed_task_observer = &guard;
  const replay_result result = run_scenario(parse_scenario(scenario_file), [](const std::string&) {});
  installed_task_observer = nullptr;
  // The counter is never reset, so a stall in one scenario also fails those that run after it in
  // the same process.
  EXPECT_EQ(stall_reports.load(), 0) << "the stall guard reported (or, below 0, could not start)";
  std::string transcript;
  for (const log_line& line : result.log) transcript += transcript_line(line);
  transcript += transcript_end(result.exit_code);
  std::filesystem::path expected = GetParam();
  EXPECT_EQ(transcript, file_text(expected.replace_extension(".expected")));
}

std::string timeline_name(const ::testing::TestParamInfo<std::filesystem::path>& timeline_info) {
  std::string name = timeline_info.param.stem().string();
  // GoogleTest accepts only letters, digits and underscores in these names: two-clicks.txt would
  // become two_clicks. Stems that differ only in - and _ would clash.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(clicks, program_timeline, ::testing::ValuesIn(committed_scenarios()),
                         timeline_name);

TEST(program_close, while_tasks_are_parked_exits_0_and_logs_no_finished_line) {
  program_driver program;
  program.click('B');
  program.advance_to(1000);
  EXPECT_EQ(program.close(), 0);
  EXPECT_EQ(format_transcript(program.lines()), "0 starting task B\n0 starting task BB\n");
}

TEST(program_close, while_a_click_waits_for_admission_still_exits_0) {
  program_driver program;
  program.click('A');
  program.advance_to(100);
  program.click('D');
  program.advance_to(200);
  // D, clicked at 100, is still waiting behind A, so it has logged no starting line by the close.
  EXPECT_EQ(program.close(), 0);
  EXPECT_EQ(format_transcript(program.lines()), "0 starting task A\n");
}

TEST(program_window, a_command_from_no_button_starts_nothing) {
  program_driver program;
  for (const WORD id : std::initializer_list<WORD>{0, 99, 103, 203}) {
    PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
  // Ten virtual seconds pass so that a task started late would show up too.
  program.advance_to(10'000);
  EXPECT_TRUE(program.lines().empty());
  EXPECT_TRUE(task_registry().empty());
  EXPECT_EQ(program.close(), 0);
}

TEST(program_window, a_click_whose_task_cannot_start_is_refused_and_the_program_goes_on) {
  program_driver program;
  // The one failure is used up by C, so D, clicked next, gets its fiber and runs from 0 to 1000.
  tideloom::test_kit::fail_next_fiber_creations(1);
  program.click('C');
  program.click('D');
  program.advance_to(1000);
  EXPECT_EQ(format_transcript(program.lines()), "0 starting task D\n1000 finished task D\n");
  EXPECT_EQ(program.close(), 0);
}
