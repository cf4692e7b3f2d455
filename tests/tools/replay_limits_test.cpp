// The replay where the machine says no, by the layer's failure switches: a click
// whose fiber is refused starts nothing and the run goes on, as in the program,
// with a note in the transcript;
// blocking work that gets no thread shows in the transcript and the trace, and
// the run ends; a decision the recorder cannot keep stops the run with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "decision_recorder.h"
#include "demo_task_names.h"
#include "replaced_new.h"
#include "replay_run.h"
#include "testing.h"

namespace {

using namespace tideloom;
using namespace tideloom::replay;
using namespace tideloom::trace;

const std::string no_thread =
    "_beginthreadex failed: no thread for blocking work: Resource temporarily unavailable";

struct replayed {
  std::vector<std::string> transcript;
  std::vector<std::string> decisions;
};

// One replay per test process: the program, like the runtime, is process-wide.
replayed replay_with(decision_recorder& recorder, const char* text) {
  installed_task_observer = &recorder;
  std::istringstream in{text};
  replayed out;
  run_scenario(parse_scenario(in), [&out](const std::string& line) { out.transcript.push_back(line); },
               &recorder);
  const std::vector<task_entry> tasks = recorder.tasks();
  for (const decision& made : recorder.decisions()) out.decisions.push_back(describe(made, tasks));
  return out;
}

decision_recorder& new_recorder() {
  // Never destroyed: blocking work left running at the close may still report.
  return *new decision_recorder(tideloom::test_kit::now_ms, demo_task_name);
}

TEST(replay_at_the_limits, a_click_whose_fiber_is_refused_starts_nothing_and_the_run_goes_on) {
  tideloom::test_kit::fail_next_fiber_creations(1);
  const replayed run = replay_with(new_recorder(), "0 A\n100 A\n");
  EXPECT_EQ(run.transcript,
            (std::vector<std::string>{"   0 [replay] the click on A started no task: spawn refused\n",
                                      " 100 starting task A\n", "5100 finished task A\n"}));
  ASSERT_FALSE(run.decisions.empty());
  EXPECT_EQ(run.decisions.front(), "100 A#1 spawned: tree 2, group 1, priority 0");
}

TEST(replay_at_the_limits, clicks_past_the_admission_bound_leave_a_decision_each_and_no_task) {
  std::string scenario = "0 A\n";
  for (int ms = 1; ms <= 200; ++ms) scenario += std::to_string(ms) + " D\n";
  const replayed run = replay_with(new_recorder(), scenario.c_str());
  const auto count = [&](const std::string& part) {
    return std::count_if(run.decisions.begin(), run.decisions.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(count(" spawned: "), 31) << "A and the 30 clicks on D that may wait";
  EXPECT_EQ(count("a spawn of group 2 at priority 0 refused: too many spawns wait for admission"), 170);
  EXPECT_EQ(std::count_if(run.transcript.begin(), run.transcript.end(),
                          [](const std::string& line) {
                            return line.find("started no task: spawn refused") != std::string::npos;
                          }),
            170);
}

struct threadless_case {
  const char* name;
  const char* scenario;
  std::vector<std::string> transcript;
  std::string ended;
};

const threadless_case threadless_cases[] = {
    {"a_root", "0 A\n",
     {"   0 starting task A\n", "   0 [replay] A#1 ended by an exception: " + no_thread + "\n"},
     "0 A#1 finished cancelled by an exception: " + no_thread},
    // BB's failure cancels its chain, so B never asks for a thread of its own. The
    // failure is told when BB's body lets it through; BB finishes once B has.
    {"a_child", "0 B\n",
     {"   0 starting task B\n", "   0 starting task BB\n",
      "   0 [replay] BB#2 ended by an exception: " + no_thread + "\n"},
     "5000 BB#2 finished cancelled by an exception: " + no_thread},
};

void PrintTo(const threadless_case& tested, std::ostream* out) { *out << tested.name; }

class blocking_work_without_a_thread : public ::testing::TestWithParam<threadless_case> {};

TEST_P(blocking_work_without_a_thread, shows_in_the_transcript_and_the_trace_and_the_run_ends) {
  const threadless_case& tested = GetParam();
  tideloom::test_kit::fail_next_thread_starts(1);
  const replayed run = replay_with(new_recorder(), tested.scenario);
  EXPECT_EQ(run.transcript, tested.transcript);
  EXPECT_NE(std::find(run.decisions.begin(), run.decisions.end(), tested.ended), run.decisions.end())
      << ::testing::PrintToString(run.decisions);
}

INSTANTIATE_TEST_SUITE_P(replay_at_the_limits, blocking_work_without_a_thread,
                         ::testing::ValuesIn(threadless_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Fails the first allocation of the recorder's `nth` spawn event, on the UI
// thread where the event comes, and hands every event on.
class failing_spawn_record final : public task_observer {
 public:
  failing_spawn_record(decision_recorder& recorder, int nth) : recorder_(recorder), left_(nth) {}

  void spawned(task_view task, task_view parent) noexcept override {
    const bool fails = --left_ == 0;
    if (fails) test_support::fail_nth_allocation_on_this_thread(1);
    recorder_.spawned(task, parent);
    if (fails) failed_ = test_support::stop_failing_allocations();
  }
  void waiting_for_admission(task_view task) noexcept override { recorder_.waiting_for_admission(task); }
  void admitted(task_view task) noexcept override { recorder_.admitted(task); }
  void claimed(task_view claimer, std::uint32_t groups, std::int32_t priority,
               task_view refused_by) noexcept override {
    recorder_.claimed(claimer, groups, priority, refused_by);
  }
  void marked_cancelled(task_view task, task_view by, cancel_cause cause) noexcept override {
    recorder_.marked_cancelled(task, by, cause);
  }
  void parked(task_view task, park_reason reason) noexcept override { recorder_.parked(task, reason); }
  void resumed(task_view task) noexcept override { recorder_.resumed(task); }
  void finished(task_view task, bool cancelled) noexcept override { recorder_.finished(task, cancelled); }

  bool failed() const { return failed_; }

 private:
  decision_recorder& recorder_;
  int left_;
  bool failed_ = false;
};

TEST(replay_at_the_limits, a_decision_the_recorder_cannot_keep_stops_the_run_with_a_message) {
  decision_recorder& recorder = new_recorder();
  auto* const failing = new failing_spawn_record(recorder, 2);
  installed_task_observer = failing;
  std::istringstream in{"0 A\n1000 C\n"};
  std::vector<std::string> transcript;
  try {
    run_scenario(parse_scenario(in), [&transcript](const std::string& line) { transcript.push_back(line); },
                 &recorder);
    ADD_FAILURE() << "the run went on without the decision";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "out of memory: the trace's recorder could not keep the decision at 1000 ms "
                 "(spawned), so the run stops there");
  }
  EXPECT_TRUE(failing->failed());
  EXPECT_EQ(transcript, (std::vector<std::string>{"   0 starting task A\n", "1000 starting task C\n"}));
}

}  // namespace
