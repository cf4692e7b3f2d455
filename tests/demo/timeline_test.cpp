#include <gtest/gtest.h>

#include "demo.h"
#include "program_driver.h"
#include "runtime.h"
#include "testing.h"

using tideloom::harness::format_transcript;
using tideloom::harness::log_line;
using tideloom::harness::program_driver;

namespace {

struct click {
  std::uint64_t ms;
  wchar_t button;
};

struct timeline {
  const char* name;
  std::vector<click> clicks;
  std::vector<log_line> expected;
};

// What a person sees, written out by hand from the rules; the program must match
// it line by line and millisecond by millisecond.
const timeline timelines[] = {
    {"a", {{0, 'A'}}, {{0, L"starting task A"}, {5000, L"finished task A"}}},
    {"b",
     {{0, 'B'}},
     {{0, L"starting task B"},
      {0, L"starting task BB"},
      {5000, L"finished task BB"},
      {5000, L"finished task B"}}},
    {"c", {{0, 'C'}}, {{0, L"starting task C"}, {2000, L"finished task C"}}},
    {"d", {{0, 'D'}}, {{0, L"starting task D"}, {1000, L"finished task D"}}},
    {"e",
     {{0, 'E'}},
     {{0, L"starting task E"},
      {0, L"starting task EE"},
      {0, L"starting task EEE"},
      {0, L"starting task EE2"},
      {2000, L"finished task EEE"},
      {2000, L"finished task EE"},
      {2000, L"finished task EE2"},
      {2000, L"finished task E"}}},
    {"f", {{0, 'F'}}, {{0, L"starting task F"}, {1000, L"finished task F"}}},
    {"a_twice",
     {{0, 'A'}, {1000, 'A'}},
     {{0, L"starting task A"}, {1000, L"starting task A"}, {6000, L"finished task A"}}},
    {"a_then_c",
     {{0, 'A'}, {1000, 'C'}},
     {{0, L"starting task A"}, {1000, L"starting task C"}, {3000, L"finished task C"}}},
    {"c_then_a",
     {{0, 'C'}, {1000, 'A'}},
     {{0, L"starting task C"}, {1000, L"starting task A"}, {2000, L"finished task C"}}},
    {"a_then_d",
     {{0, 'A'}, {1000, 'D'}},
     {{0, L"starting task A"},
      {5000, L"finished task A"},
      {5000, L"starting task D"},
      {6000, L"finished task D"}}},
    {"d_twice",
     {{0, 'D'}, {500, 'D'}},
     {{0, L"starting task D"}, {500, L"starting task D"}, {1500, L"finished task D"}}},
    {"d_then_f",
     {{0, 'D'}, {500, 'F'}},
     {{0, L"starting task D"}, {500, L"starting task F"}, {1500, L"finished task F"}}},
    {"f_then_d",
     {{0, 'F'}, {500, 'D'}},
     {{0, L"starting task F"}, {500, L"starting task D"}, {1000, L"finished task F"}}},
    {"d_then_a",
     {{0, 'D'}, {500, 'A'}},
     {{0, L"starting task D"},
      {1000, L"finished task D"},
      {1000, L"starting task A"},
      {6000, L"finished task A"}}},
};

class program_timeline : public testing::TestWithParam<timeline> {};

}  // namespace

TEST_P(program_timeline, logs_each_line_at_its_time) {
  const timeline& scenario = GetParam();
  program_driver program;
  for (const click& c : scenario.clicks) {
    program.advance_to(c.ms);
    program.click(c.button);
  }
  program.advance_to(20'000);
  EXPECT_EQ(format_transcript(program.lines()), format_transcript(scenario.expected));
  EXPECT_EQ(program.close(), 0);
}

std::string timeline_name(const testing::TestParamInfo<timeline>& timeline_info) {
  return timeline_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(clicks, program_timeline, testing::ValuesIn(timelines), timeline_name);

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
  EXPECT_EQ(program.close(), 0);
  EXPECT_EQ(format_transcript(program.lines()), "0 starting task A\n");
}

TEST(program_window, a_command_from_no_button_starts_nothing) {
  program_driver program;
  for (const WORD id : std::initializer_list<WORD>{0, 99, 103, 203}) {
    PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
  program.advance_to(10'000);
  EXPECT_TRUE(program.lines().empty());
  EXPECT_TRUE(task_registry().empty());
  EXPECT_EQ(program.close(), 0);
}

TEST(program_window, a_click_whose_task_cannot_start_is_refused_and_the_program_goes_on) {
  program_driver program;
  tideloom::testing::fail_next_fiber_creations(1);
  program.click('C');
  program.click('D');
  program.advance_to(1000);
  EXPECT_EQ(format_transcript(program.lines()), "0 starting task D\n1000 finished task D\n");
  EXPECT_EQ(program.close(), 0);
}
