/*
 * Checks that with_timeout ends a park at its deadline, answers false and leaves the task
 * uncancelled. The fixture tests use deadlines that are already due. The others run on a virtual
 * clock: run_on_test_clock starts the tasks on a UI thread while the test thread moves time, and
 * the results are read once that thread has been joined. In most of them a sibling sleeps beside
 * the scope, to show that a timeout does not spread through the tree.
 */
#include <stop_token>
#include <string>
#include <thread>

#include <tideloom/event.h>
#include <tideloom/timeout.h>

#include "runtime_fixture.h"

#ifndef _WIN32
#include <mutex>

#include "testing.h"
#endif

using namespace runtime_test;
using namespace std::chrono_literals;

namespace {

// There is no default case, so a compiler that warns of unhandled enumerators will point here when
// a cause is added.
const char* cause_name(cancel_cause cause) {
  switch (cause) {
    case cancel_cause::claim: return "claim";
    case cancel_cause::chain: return "chain";
    case cancel_cause::failed_work: return "failed work";
    case cancel_cause::refused: return "refused";
    case cancel_cause::requested: return "requested";
    case cancel_cause::window_destroyed: return "window destroyed";
    case cancel_cause::timeout: return "timeout";
  }
  return "?";
}

}  // namespace

class timeout_test : public runtime_fixture {};

// A deadline already due fires at the next scheduler message, so these need no clock.
TEST_F(timeout_test, a_deadline_due_at_once_ends_each_park_and_the_task_goes_on_uncancelled) {
  const struct {
    const char* name;
    // Only the join case uses the gate, to hold its child in work.
    std::function<void(gate&)> park;
  } cases[] = {
      {"sleep", [](gate&) { sleep_for(std::chrono::hours{1}); }},
      {"event wait", [](gate&) {
         event never;
         never.wait();
       }},
      {"join", [](gate& door) {
         task_options_t{}.spawn([&door] { run_blocking(door.work()); });
         join();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shut until the task has timed out, so that the child's work cannot end first.
    gate door;
    std::string seen;
    const task_handle task = task_options_t{0, 0, false}.spawn([&] {
      try {
        const bool ended = with_timeout(0ms, [&] {
          try {
            c.park(door);
          } catch (const cancel_t& cancel) {
            seen += std::string("met ") + cause_name(cancel.reason().cause) + ", ";
            // Thrown on so that the cancel_t leaves the body; swallowed here, it would let the
            // body run to its end.
            throw;
          }
        });
        seen += ended ? "ran to its end" : "timed out";
        // A later park outside the scope hears nothing of it.
        sleep_for(0ms);
        seen += ", slept";
      } catch (const cancel_t&) {
        seen += ", cancelled";
      }
    });
    // Waits for the text and not for all tasks to end: in the join case the child cannot end until
    // the door opens below.
    dispatch_queued_until([&] { return seen.ends_with("slept") || seen.ends_with("cancelled"); });
    EXPECT_EQ(seen, "met timeout, timed out, slept");
    door.open();
    pump_until_all_ended();
    EXPECT_FALSE(task.running());
  }
}

TEST_F(timeout_test, a_timeout_marks_nothing_and_off_a_fiber_the_body_runs_without_one) {
  bool ran = false;
  // Called from the test itself and not from a task, so even a deadline of 0 ms does not cut the
  // body short.
  EXPECT_TRUE(with_timeout(0ms, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Starts as true, so that a child that never ran would fail the last check.
  bool sibling_cancelled = true;
  spawn_root(0, 0, [&] {
    task_options_t{}.spawn([&] { sibling_cancelled = current_task->cancelled; });
    EXPECT_FALSE(with_timeout(0ms, [] { sleep_for(std::chrono::hours{1}); }));
    EXPECT_FALSE(current_task->cancelled.load());
    join();
  });
  pump_until_all_ended();
  EXPECT_FALSE(sibling_cancelled);
}

#ifndef _WIN32
namespace {

// Runs `start` on a UI thread of its own on the test clock, then dispatches until
// every task has ended, while the test thread moves virtual time to `until`.
void run_on_test_clock(const std::function<void()>& start, std::uint64_t until) {
  // Comes before the thread starts, so that `start` already runs on the test clock.
  tideloom::test_kit::use_test_clock();
  std::thread ui([&] {
    start();
    pump_until(all_ended);
  });
  // `until` must lie past the last park of the tasks. Time stops there, and a task still asleep
  // would keep the pump, and so the join, from ending.
  tideloom::test_kit::advance_to(until);
  ui.join();
}

std::uint64_t now() { return tideloom::test_kit::now_ms(); }

// What a scoped task saw, in virtual milliseconds since its start.
struct scoped_run {
  std::string met;
  // note_cancel writes the clock's time here; spawn_scoped then makes it relative to the task's
  // start.
  std::uint64_t met_at = 0;
  bool scope_result = true;
  std::uint64_t returned_at = 0;
  std::string sibling;
  bool body_ended = false;
};

// Spawns a root of group 1 that starts a child sleeping 8 s, runs `scope` and then
// joins: the tree's other member must end normally whatever the scope meets.
void spawn_scoped(scoped_run& run, std::function<bool(scoped_run&)> scope) {
  // `scope` is copied because the task parks and outlives this call. `run` is held by reference,
  // so the caller must keep it in place until the task and its child have ended.
  task_options_t{1, 0, false}.spawn([&run, scope] {
    const std::uint64_t start = now();
    task_options_t{}.spawn([&run] {
      try {
        // Longer than the 5 s scopes, so the sibling is still asleep when the deadline comes and
        // would meet any cancel that reached the whole tree.
        sleep_for(8s);
        run.sibling = "slept";
      } catch (const cancel_t&) {
        run.sibling = "cancelled";
      }
    });
    run.scope_result = scope(run);
    run.returned_at = now() - start;
    // If no cancel came, met_at is still 0, and subtracting a later start would wrap around. A
    // cancel at 75000 in a task started at 70000 becomes 5000.
    if (run.met_at >= start) run.met_at -= start;
    join();
    // Stays false if the join above throws, which is how a task left cancelled by its scope would
    // show.
    run.body_ended = true;
  });
}

// Notes the cancel_t that `park` meets, and lets it go on.
void note_cancel(scoped_run& run, const std::function<void()>& park) {
  try {
    park();
  } catch (const cancel_t& cancel) {
    run.met = cause_name(cancel.reason().cause);
    run.met_at = now();
    throw;
  }
}

}  // namespace

TEST(timeout_on_the_test_clock, five_seconds_end_each_kind_of_park_at_5000_ms_the_same_in_a_hundred_rounds) {
  const struct {
    const char* name;
    std::function<void()> park;
    // The last virtual millisecond at which the park may end. Polling work gets one more, since it
    // sees the stop only at its next look, up to 1 ms later.
    std::uint64_t latest;
  } cases[] = {
      {"a sleep of 60 s", [] { sleep_for(60s); }, 5000},
      {"stoppable work polling its token each 1 ms",
       [] {
         run_blocking([](std::stop_token stop) {
           while (!stop.stop_requested()) Sleep(1);
         });
       },
       5001},
      {"a join on a child sleeping 60 s",
       [] {
         task_options_t{}.spawn([] { sleep_for(60s); });
         join();
       },
       5000},
      {"an event wait", [] {
         event never;
         never.wait();
       },
       5000},
      {"an admission wait",
       [] {
         // No public operation lets a child wait while its tree is admitted: a
         // group mask of the spawner's own makes it wait, as another tree would.
         task_t& self = *current_task;
         self.groups = 3;
         try {
           task_options_t{}.spawn([] { ADD_FAILURE() << "the waiting child ran"; });
         } catch (...) {
           // The mask is put back on both ways out, because the task goes on after its scope and
           // still has to join its sibling. The cancel_t is then thrown on to reach the scope.
           self.groups = 1;
           throw;
         }
         self.groups = 1;
       },
       5000},
  };
  // A hundred rounds of the table, which must tell one story.
  constexpr std::size_t rounds = 100;
  // Full size from the start: the tasks hold references to these elements, which growth would
  // move.
  std::vector<std::vector<scoped_run>> played(rounds, std::vector<scoped_run>(std::size(cases)));
  // A round takes about 92 s of virtual time: 8 s for the sibling in each of four cases, and 60 s
  // in the join case, whose child sleeps on after the scope has timed out. A hundred rounds come
  // to about 9,200,000 ms, well short of the limit given below.
  run_on_test_clock(
      [&] {
        for (auto& runs : played) {
          for (std::size_t i = 0; i < std::size(cases); ++i) {
            spawn_scoped(runs[i], [&, i](scoped_run& run) {
              return with_timeout(5s, [&] { note_cancel(run, cases[i].park); });
            });
            pump_until(all_ended);
          }
        }
      },
      100'000'000);
  const auto transcript = [](const std::vector<scoped_run>& runs) {
    std::string told;
    for (const scoped_run& run : runs) {
      told += run.met + " at " + std::to_string(run.met_at) + ", returned " +
              std::to_string(run.scope_result) + " at " + std::to_string(run.returned_at) +
              ", sibling " + run.sibling + ", ended " + std::to_string(run.body_ended) + "\n";
    }
    return told;
  };
  // Once each round reads like the first, the checks below need to look at the first alone.
  for (const auto& runs : played) ASSERT_EQ(transcript(runs), transcript(played.front()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const scoped_run& run = played.front()[i];
    EXPECT_EQ(run.met, "timeout");
    EXPECT_GE(run.met_at, 5000u);
    EXPECT_LE(run.met_at, cases[i].latest);
    EXPECT_FALSE(run.scope_result);
    // No virtual time may pass between the cancel_t and the scope's return.
    EXPECT_EQ(run.returned_at, run.met_at);
    EXPECT_EQ(run.sibling, "slept");
    EXPECT_TRUE(run.body_ended) << "the task did not end cancelled";
  }
}

TEST(timeout_on_the_test_clock, nested_the_earliest_deadline_wins_and_its_own_scope_catches) {
  const struct {
    const char* name;
    std::chrono::milliseconds outer;
    std::chrono::milliseconds inner;
    // Tells whether the inner with_timeout came back at all, not what it answered. With 2 s
    // outside, the cancel_t passes through the inner scope and skips the count after it. With 2 s
    // inside, the inner scope catches it, the body goes on and the outer scope returns true. A tie
    // goes to the outer scope.
    bool inner_returned;
    bool outer_result;
    std::uint64_t met_at;
  } cases[] = {
      {"2 s outside, 5 s inside", 2s, 5s, false, false, 2000},
      {"5 s outside, 2 s inside", 5s, 2s, true, true, 2000},
      {"2 s both", 2s, 2s, false, false, 2000},
  };
  std::vector<scoped_run> runs(std::size(cases));
  std::vector<int> inner_returns(std::size(cases), 0);
  run_on_test_clock(
      [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
          spawn_scoped(runs[i], [&, i](scoped_run& run) {
            return with_timeout(cases[i].outer, [&] {
              with_timeout(cases[i].inner, [&] { note_cancel(run, [] { sleep_for(60s); }); });
              ++inner_returns[i];
            });
          });
          pump_until(all_ended);
        }
      },
      1'000'000);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(runs[i].met, "timeout");
    EXPECT_EQ(runs[i].met_at, cases[i].met_at);
    EXPECT_EQ(inner_returns[i] == 1, cases[i].inner_returned);
    EXPECT_EQ(runs[i].scope_result, cases[i].outer_result);
    EXPECT_EQ(runs[i].sibling, "slept");
  }
}

TEST(timeout_on_the_test_clock, a_claim_passes_through_and_a_scope_that_returned_never_fires) {
  std::string claimed;
  std::uint64_t claimed_at = 0;
  std::string after_scope;
  std::uint64_t after_scope_at = 0;
  run_on_test_clock(
      [&] {
        task_options_t{1, 0, false}.spawn([&] {
          try {
            with_timeout(5s, [] { sleep_for(60s); });
            claimed = "the scope returned";
          } catch (const cancel_t& cancel) {
            // The claim is not the scope's own cancel, so with_timeout lets it through, and it is
            // met out here at 1 s, well before the deadline.
            claimed = cause_name(cancel.reason().cause);
            claimed_at = now();
          }
        });
        // Synchronous, so that its wait claims nothing: its claim comes at 1 s.
        task_options_t{1, 0, true}.spawn([] {
          sleep_for(1s);
          EXPECT_TRUE(preempt(1, 0));
        });
        pump_until(all_ended);
        const std::uint64_t start = now();
        task_options_t{1, 0, false}.spawn([&, start] {
          // The scope returns at 1 s with 4 s of its deadline left. The sleep that follows lasts
          // from 1 s to 11 s, so a deadline left behind would cut it at 5 s; hence the 11000
          // expected below.
          EXPECT_TRUE(with_timeout(5s, [] { sleep_for(1s); }));
          try {
            sleep_for(10s);
            after_scope = "slept";
          } catch (const cancel_t& cancel) {
            after_scope = cause_name(cancel.reason().cause);
          }
          after_scope_at = now() - start;
        });
      },
      100'000);
  EXPECT_EQ(claimed, "claim");
  EXPECT_EQ(claimed_at, 1000u);
  EXPECT_EQ(after_scope, "slept");
  EXPECT_EQ(after_scope_at, 11000u);
}
#endif
