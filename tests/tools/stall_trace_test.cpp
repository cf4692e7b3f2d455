// The stall guard's reports in the trace: kept when the stall ends, named after
// the task its first report named, drawn as a span on the UI thread's track.
#include <gtest/gtest.h>

#include <sstream>

#include "chrome_trace.h"
#include "decision_recorder.h"
#include "internal/record.h"
#include "task_timeline.h"

using namespace tideloom;
using namespace tideloom::trace;

namespace {

// One stall reported twice, first while it lasts and then at its end. `inside_a_task` picks
// whether the first report names a task; `line` is the decision in words, and `span` the name of
// its bar in the Chrome trace.
struct stall_case {
  const char* name;
  bool inside_a_task;
  std::string line;
  std::string span;
};

// Feeds the recorder by hand, with no runtime running: the test moves the clock itself, and each
// task is named X.
class stall_trace : public ::testing::TestWithParam<stall_case> {
 protected:
  // The recorder's clock reads this, so it must be set before each report.
  std::uint64_t now_ = 0;
  decision_recorder recorder_{[this] { return now_; }, [](task_view) { return std::string{"X"}; }};
};

TEST_P(stall_trace, keeps_the_stall_at_its_end_as_a_span_on_the_ui_thread_track) {
  task_t record;
  record.tree_id = 2;
  recorder_.spawned(view_of(record), {});
  now_ = 150;
  // An empty view stands for a stall outside tasks.
  const task_view running = GetParam().inside_a_task ? view_of(record) : task_view{};
  recorder_.stalled(stall{running, std::chrono::milliseconds{120}, false});
  now_ = 230;
  // The record is reused meanwhile: the end names the task of the first report.
  record.tree_id = 3;
  // This last report carries no task, so the name can only come from the first one.
  recorder_.stalled(stall{{}, std::chrono::milliseconds{200}, true});

  const std::vector<decision> decisions = recorder_.decisions();
  // The spawn and the ended stall: the report at 150 adds no decision of its own.
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(describe(decisions[1], recorder_.tasks()), GetParam().line);
  const task_timeline timeline = build_timeline(recorder_.tasks(), decisions, {}, 300, 0);
  ASSERT_EQ(timeline.stalls.size(), 1u);
  // The start is worked back from the end, 230 - 200 = 30; the first report agrees, 150 - 120 =
  // 30.
  EXPECT_EQ(timeline.stalls[0].from.ms, 30u);
  EXPECT_EQ(timeline.stalls[0].to.ms, 230u);
  std::ostringstream chrome;
  write_chrome_trace(chrome, timeline, "title", "clock");
  EXPECT_NE(chrome.str().find("{\"pid\":1,\"tid\":-1,\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":\"UI thread\"}}"),
            std::string::npos);
  // Chrome traces count in microseconds, so 30 ms becomes 30000 and 200 ms becomes 200000.
  EXPECT_NE(chrome.str().find("{\"pid\":1,\"tid\":-1,\"name\":\"" + GetParam().span +
                              "\",\"ph\":\"X\",\"ts\":30000,\"dur\":200000,\"cat\":\"stall\"}"),
            std::string::npos)
      << chrome.str();
}

INSTANTIATE_TEST_SUITE_P(
    reports, stall_trace,
    ::testing::Values(
        stall_case{"inside_a_task", true, "230 X#1 stalled the UI thread for 200 ms", "stalled by X#1"},
        stall_case{"outside_tasks", false,
                   "230 a window procedure outside tasks stalled the UI thread for 200 ms",
                   "stalled outside tasks"}),
    [](const auto& test) { return std::string{test.param.name}; });

// The track is written only when there is a stall to draw on it.
TEST(stall_trace_without_a_stall, has_no_ui_thread_track) {
  decision_recorder recorder{[] { return std::uint64_t{0}; }, [](task_view) { return std::string{}; }};
  // A stall still lasting at the end is not drawn.
  recorder.stalled(stall{{}, std::chrono::milliseconds{120}, false});
  std::ostringstream chrome;
  write_chrome_trace(chrome, build_timeline(recorder.tasks(), recorder.decisions(), {}, 300, 0),
                     "title", "clock");
  // Looks for the track's id alone, which rules out both its name entry and any span on it.
  EXPECT_EQ(chrome.str().find("\"tid\":-1"), std::string::npos);
}

}  // namespace
