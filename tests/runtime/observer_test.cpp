// An observer that calls back into the runtime from its events is refused with
// std::logic_error at each call, and the run goes on as if it had not called.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <tideloom/event.h>
#include <tideloom/timeout.h>
#include <tideloom/yield.h>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

// Runs one fixed script of tasks twice in the same process, first under an observer that makes no
// calls and then under one that makes the parameter's call from the events it overrides. The
// script writes what its tasks did to a journal, and the two journals must be equal. The
// observer's own counters show that calls were made and that each was refused. The quiet run must
// come first, since its journal is the expected value for the second.
enum class operation {
  none, spawn, join, preempt, run_blocking, enter_task, sleep_for, cancel, event_wait, with_timeout, yield
};

// Makes `call` from inside every event it is told of, counting the refusals.
class meddling_observer final : public task_observer {
 public:
  explicit meddling_observer(operation call) : call_(call) {}

  std::atomic<int> attempts{0};
  std::atomic<int> refused{0};

  void spawned(task_view task, task_view) noexcept override { meddle(task); }
  void admitted(task_view task) noexcept override { meddle(task); }
  void claimed(task_view claimer, std::uint32_t, std::int32_t, task_view) noexcept override {
    meddle(claimer);
  }
  void marked_cancelled(task_view task, task_view, cancel_cause) noexcept override { meddle(task); }
  void parked(task_view task, park_reason) noexcept override { meddle(task); }
  void resumed(task_view task) noexcept override { meddle(task); }
  void finished(task_view task, bool) noexcept override { meddle(task); }
  void failed(task_view task, std::exception_ptr) noexcept override { meddle(task); }

 private:
  // Returns before counting for `none`, so the quiet observer leaves both counters at 0. A call
  // that returns normally or throws something other than std::logic_error raises `attempts` but
  // not `refused`, and the test sees the gap. Nothing may escape, because the events are noexcept.
  void meddle(task_view task) noexcept {
    if (call_ == operation::none) return;
    ++attempts;
    try {
      switch (call_) {
        case operation::none:
          break;
        case operation::spawn:
          task_options_t{1, 0, false}.spawn([] {});
          break;
        case operation::join:
          join();
          break;
        case operation::preempt:
          // Names all groups at priority 100, above the 0 and 1 the script uses, so a claim let
          // through could mark the script's tasks and alter the journal.
          preempt(~0u, 100);
          break;
        case operation::run_blocking:
          run_blocking([] {});
          break;
        case operation::enter_task:
          enter_task(const_cast<task_t*>(record_of(task)));
          break;
        case operation::sleep_for:
          sleep_for(std::chrono::milliseconds{1});
          break;
        case operation::cancel:
          // The handle is empty, so the refusal cannot depend on there being a task to cancel.
          task_handle{}.cancel();
          break;
        case operation::event_wait: {
          // The event is local and nobody sets it, so only a refusal lets the wait end.
          event never;
          never.wait();
          break;
        }
        case operation::with_timeout:
          tideloom::with_timeout(std::chrono::milliseconds{1}, [] {});
          break;
        case operation::yield:
          tideloom::yield();
          break;
      }
    } catch (const std::logic_error&) {
      ++refused;
    } catch (...) {
    }
  }

  operation call_;
};

// Every kind of event: spawns, admission, claims granted and marking, a mark from
// failed work on a background thread and one by a chain, parks of every reason.
std::vector<std::string> run_every_kind_of_event() {
  journal log;
  spawn_root(1, 0, [&] {
    try {
      run_blocking([] { throw std::runtime_error("work failed"); });
    } catch (const std::runtime_error&) {
      log.add("work failure delivered");
    }
    task_options_t{}.spawn([&] {
      join();
      log.add("child joined");
    });
    join();
    log.add("root joined");
  });
  // The first tree has to end here, or the claims made below could mark it too.
  pump_until_all_ended();
  gate door;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      try {
        run_blocking(door.work());
      } catch (const cancel_t&) {
        log.add("claimed child cancelled");
        // Rethrown so that the child ends as cancelled; the root below swallows its own
        // cancellation instead and ends normally.
        throw;
      }
    });
    try {
      join();
    } catch (const cancel_t&) {
      log.add("claimed root cancelled");
    }
  });
  // Shares group 1 with the parked tree at priority 0 and outranks it, so the claim stands and
  // marks both of its tasks.
  spawn_root(1, 1, [&] { log.add(preempt(1, 1) ? "claim stood" : "claim refused"); });
  // The child's work is held by the gate, so its cancellation is delivered only after this.
  door.open();
  pump_until_all_ended();
  // The second run reuses the records of the first, so an extra task in use at the script's peak
  // would show up as a larger count.
  log.add(std::to_string(task_registry().size()) + " records");
  log.add(verify_index());
  return log.entries;
}

class observer_test : public runtime_fixture,
                              public ::testing::WithParamInterface<operation> {};

TEST_P(observer_test, every_call_from_an_event_is_refused_and_changes_nothing) {
  meddling_observer quiet{operation::none};
  installed_task_observer = &quiet;
  const std::vector<std::string> undisturbed = run_every_kind_of_event();
  meddling_observer meddler{GetParam()};
  installed_task_observer = &meddler;
  const std::vector<std::string> meddled = run_every_kind_of_event();
  // Cleared before the observers go out of scope and before tear-down dispatches messages.
  installed_task_observer = nullptr;
  EXPECT_EQ(meddled, undisturbed);
  // Without a floor, a run that delivered no events would pass the next check as 0 equal to 0.
  EXPECT_GT(meddler.attempts.load(), 10);
  EXPECT_EQ(meddler.refused.load(), meddler.attempts.load());
}

std::string name_of(const ::testing::TestParamInfo<operation>& info) {
  // Indexed by the enumerator's value, so the order must follow `operation`: `spawn` is 1 and
  // picks the second entry.
  static const char* const names[] = {"none",       "spawn",      "join",       "preempt",
                                      "run_blocking", "enter_task", "sleep_for",  "cancel",
                                      "event_wait",   "with_timeout", "yield"};
  return names[static_cast<int>(info.param)];
}

// `none` is left out because it makes no attempts and would fail the check for more than 10.
INSTANTIATE_TEST_SUITE_P(calls, observer_test,
                         ::testing::Values(operation::spawn, operation::join, operation::preempt,
                                           operation::run_blocking, operation::enter_task,
                                           operation::sleep_for, operation::cancel,
                                           operation::event_wait, operation::with_timeout,
                                           operation::yield),
                         name_of);

}  // namespace
