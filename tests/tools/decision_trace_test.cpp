// The observer's view of the runtime's decisions, on the real program: each
// scenario's trace is written out by hand from the rules of the runtime.
#include <gtest/gtest.h>

#include <sstream>

#include "decision_recorder.h"
#include "demo_task_names.h"
#include "replay_run.h"
#include "testing.h"

using namespace tideloom;

namespace {

using namespace tideloom::replay;
using namespace tideloom::trace;

// One replay and the trace it must leave. The text in `events` is parsed and run while a
// decision_recorder is the installed observer; each decision it kept is then put into words by
// describe and must equal the string at the same place in `decisions`.
struct traced_scenario {
  const char* name;
  // One click a line, its time in ms and the demo task it starts: "0 C\n500 B\n" starts C at 0 and
  // B at 500.
  const char* events;
  // Each string opens with the time in ms. The number after # counts tasks in spawn order,
  // children included: in c_then_b, B is #2 and its child BB #3.
  std::vector<std::string> decisions;
};

// The first two cases are the same pair in either order. C claims group 1 at priority 1, so it
// marks the running A, of priority 0, cancelled; A coming second is refused instead. A mark does
// not cut blocking work short: A is marked at 1000 but resumes and finishes only at 5000. B and BB
// share tree 2, and neither's claim cancels the other though both hold group 1.
const traced_scenario traced_scenarios[] = {
    {"a_then_c",
     "0 A\n1000 C\n",
     {"0 A#1 spawned: tree 2, group 1, priority 0",
      "0 A#1 admitted",
      "0 A#1 claims group 1 at priority 0: granted",
      "0 A#1 parked: blocking work",
      "1000 C#2 spawned: tree 3, group 1, priority 1",
      "1000 C#2 admitted",
      "1000 C#2 claims group 1 at priority 1: granted",
      "1000 A#1 marked cancelled by C#2 (claim)",
      "1000 C#2 parked: blocking work",
      "3000 C#2 resumed",
      "3000 C#2 claims group 1 at priority 0: granted",
      "3000 C#2 finished",
      "5000 A#1 resumed",
      "5000 A#1 finished cancelled"}},
    {"c_then_a",
     "0 C\n1000 A\n",
     {"0 C#1 spawned: tree 2, group 1, priority 1",
      "0 C#1 admitted",
      "0 C#1 claims group 1 at priority 1: granted",
      "0 C#1 parked: blocking work",
      "1000 A#2 spawned: tree 3, group 1, priority 0",
      "1000 A#2 admitted",
      "1000 A#2 claims group 1 at priority 0: refused by C#1",
      "1000 A#2 finished cancelled",
      "2000 C#1 resumed",
      "2000 C#1 claims group 1 at priority 0: granted",
      "2000 C#1 finished"}},
    {"b_and_its_child",
     "0 B\n",
     {"0 B#1 spawned: tree 2, group 1, priority 0",
      "0 B#1 admitted",
      "0 BB#2 spawned by B#1: tree 2, group 1, priority 0",
      "0 B#1 parked: spawn",
      "0 BB#2 admitted",
      "0 BB#2 claims group 1 at priority 0: granted",
      "0 BB#2 parked: blocking work",
      "0 B#1 resumed",
      "0 B#1 claims group 1 at priority 0: granted",
      "0 B#1 parked: blocking work",
      "1000 BB#2 resumed",
      "1000 BB#2 claims group 1 at priority 0: granted",
      "1000 BB#2 parked: join",
      "5000 B#1 resumed",
      "5000 B#1 claims group 1 at priority 0: granted",
      "5000 B#1 parked: join",
      "5000 BB#2 resumed",
      "5000 BB#2 finished",
      "5000 B#1 resumed",
      "5000 B#1 finished"}},
    // BB's claim is refused; it ends cancelled and marks its spawner through the chain.
    {"c_then_b",
     "0 C\n500 B\n",
     {"0 C#1 spawned: tree 2, group 1, priority 1",
      "0 C#1 admitted",
      "0 C#1 claims group 1 at priority 1: granted",
      "0 C#1 parked: blocking work",
      "500 B#2 spawned: tree 3, group 1, priority 0",
      "500 B#2 admitted",
      "500 BB#3 spawned by B#2: tree 3, group 1, priority 0",
      "500 B#2 parked: spawn",
      "500 BB#3 admitted",
      "500 BB#3 claims group 1 at priority 0: refused by C#1",
      "500 B#2 marked cancelled by BB#3 (chain)",
      "500 BB#3 parked: join",
      "500 B#2 resumed",
      "500 B#2 claims group 1 at priority 0: refused by C#1",
      "500 B#2 parked: join",
      "2000 C#1 resumed",
      "2000 C#1 claims group 1 at priority 0: granted",
      "2000 C#1 finished",
      "2000 BB#3 resumed",
      "2000 BB#3 finished cancelled",
      "2000 B#2 resumed",
      "2000 B#2 finished cancelled"}},
    // F, admitted first when A ends, cancels D while D still waits; D then never runs.
    {"a_then_d_then_f",
     "0 A\n100 D\n200 F\n",
     {"0 A#1 spawned: tree 2, group 1, priority 0",
      "0 A#1 admitted",
      "0 A#1 claims group 1 at priority 0: granted",
      "0 A#1 parked: blocking work",
      "100 D#2 spawned: tree 3, group 2, priority 0",
      "100 D#2 waits for admission",
      "200 F#3 spawned: tree 4, group 2, priority 1",
      "200 F#3 waits for admission",
      "5000 A#1 resumed",
      "5000 A#1 claims group 1 at priority 0: granted",
      "5000 A#1 finished",
      "5000 F#3 admitted",
      "5000 F#3 claims group 2 at priority 1: granted",
      "5000 D#2 marked cancelled by F#3 (claim)",
      "5000 F#3 parked: blocking work",
      "5000 D#2 admitted",
      "5000 D#2 finished cancelled",
      "6000 F#3 resumed",
      "6000 F#3 claims group 2 at priority 0: granted",
      "6000 F#3 finished"}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const traced_scenario& traced, std::ostream* out) { *out << traced.name; }

// Each case needs a process of its own: the recorder in the test body is static, so a second
// replay would add to the first one's decisions, and the expected task numbers start from #1 in
// every case.
class decision_trace : public ::testing::TestWithParam<traced_scenario> {};

}  // namespace

TEST_P(decision_trace, reports_each_decision_in_order) {
  const traced_scenario& traced = GetParam();
  std::istringstream text{traced.events};
  const scenario events = parse_scenario(text);
  // Static, so it outlives the test body: installed_task_observer still points to it after the
  // test returns.
  static decision_recorder recorder{tideloom::test_kit::now_ms, demo_task_name};
  // Set before the run, since the first decision expected is the spawn at the first click.
  installed_task_observer = &recorder;
  // The transcript lines are dropped; only the decisions are compared here.
  run_scenario(events, [](const std::string&) {});
  std::vector<std::string> described;
  // Taken after the run, when every task is known: a decision may name a second task, as in
  // "refused by C#1", and describe finds its name in this list.
  const std::vector<task_entry> tasks = recorder.tasks();
  for (const decision& made : recorder.decisions()) described.push_back(describe(made, tasks));
  // Compares whole lists, so a missing, extra or swapped decision fails as much as a wrong word.
  EXPECT_EQ(described, traced.decisions);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(scenarios, decision_trace, ::testing::ValuesIn(traced_scenarios),
                         [](const auto& scenario_info) { return std::string(scenario_info.param.name); });

// A group is called by the value of its bit, not by its position: 0x80000005 is 2147483648 + 4 +
// 1, hence "groups 1, 4 and 2147483648". The cases cover the wording for none, one, two and three
// groups, and the highest bit.
TEST(group_list, names_each_group_by_its_bit) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "no group"},
      {1, "group 1"},
      {2, "group 2"},
      {3, "groups 1 and 2"},
      {0x80000005u, "groups 1, 4 and 2147483648"},
  };
  for (const auto& [groups, words] : cases) EXPECT_EQ(group_list(groups), words) << groups;
}
