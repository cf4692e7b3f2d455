/*
 * Checks the reason that cancel_t carries, its cause, tree and priority, against what a
 * task_observer is told. A scenario typically parks a task in work behind a gate, brings about one
 * kind of mark and lets the task end; work_behind keeps what the task met in an outcome, while
 * mark_listener records the marks as they are made. Two scenarios differ: a refused claim makes no
 * mark, and failed work comes back as its own exception.
 */
#include <optional>
#include <sstream>
#include <stdexcept>

#include <tideloom/diagnostics.h>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

// The causes the observer hears, task by task.
struct mark_listener final : task_observer {
  std::vector<std::pair<task_view, cancel_cause>> marks;
  void marked_cancelled(task_view task, task_view, cancel_cause cause) noexcept override {
    marks.emplace_back(task, cause);
  }
  // The cause of the first mark made on `task`, which its cancel_t carries.
  std::optional<cancel_cause> first_heard_for(task_view task) const {
    // Marks are appended as they arrive, so the first match is the earliest. An empty result means
    // that no mark was heard for the task, which the check on the refused claim relies on.
    for (const auto& [marked, cause] : marks) {
      if (marked == task) return cause;
    }
    return std::nullopt;
  }
};

// What the task under test met: the reason of its cancel_t, or none.
struct outcome {
  bool cancelled = false;
  cancel_reason reason;
  task_view task;
};

// The task met cancel_t with this reason.
void expect_met(const outcome& met, cancel_cause cause, std::int32_t tree, std::int32_t priority) {
  EXPECT_TRUE(met.cancelled);
  EXPECT_EQ(met.reason.cause, cause);
  EXPECT_EQ(met.reason.tree, tree);
  EXPECT_EQ(met.reason.priority, priority);
}

// Runs blocking work behind `door` in a task of group 1 at `priority`, keeping what it met.
std::function<void()> work_behind(gate& door, outcome& met) {
  return [&door, &met] {
    // Stored before the work, so that the task can be looked up even when the claim is refused and
    // run_blocking throws at once.
    met.task = this_task();
    try {
      run_blocking(door.work());
    } catch (const cancel_t& cancel) {
      met.cancelled = true;
      met.reason = cancel.reason();
    }
  };
}

}  // namespace

class cancel_reason_test : public runtime_fixture {};

TEST_F(cancel_reason_test, each_cause_reaches_the_task_as_the_observer_heard_it) {
  mark_listener listener;
  // Declared after the listener, so it is destroyed before the listener it was given.
  observing watched{listener};

  {
    SCOPED_TRACE("a claim names the claimant's tree and the priority claimed at");
    gate door;
    outcome met;
    spawn_root(1, 0, work_behind(door, met));
    std::int32_t claimant_tree = 0;
    spawn_root(1, 2, [&] {
      claimant_tree = this_task().tree();
      EXPECT_TRUE(preempt(1, 2));
    });
    release_and_settle(door);
    expect_met(met, cancel_cause::claim, claimant_tree, 2);
    EXPECT_EQ(listener.first_heard_for(met.task), cancel_cause::claim);
  }
  listener.marks.clear();
  {
    SCOPED_TRACE("a chain member that fails marks the rest of its chain");
    gate door;
    outcome met;
    std::int32_t tree = 0;
    spawn_root(1, 4, [&] {
      tree = this_task().tree();
      // The child is already parked in its work when the parent throws, so the failure finds it
      // there; its reason carries the parent's tree and priority 4.
      task_options_t{}.spawn(work_behind(door, met));
      throw std::runtime_error("the parent fails");
    });
    release_and_settle(door);
    expect_met(met, cancel_cause::chain, tree, 4);
    EXPECT_EQ(listener.first_heard_for(met.task), cancel_cause::chain);
  }
  listener.marks.clear();
  {
    SCOPED_TRACE("a refused claim names the refuser's tree and priority, and marks nothing");
    gate holder_door;
    std::int32_t holder_tree = 0;
    spawn_root(1, 7, [&] {
      holder_tree = this_task().tree();
      run_blocking(holder_door.work());
    });
    gate door;
    outcome met;
    // Priority 0 meets a holder at 7, so the work never starts and the outcome can be checked at
    // once, with the door still shut.
    spawn_root(1, 0, work_behind(door, met));
    expect_met(met, cancel_cause::refused, holder_tree, 7);
    EXPECT_FALSE(listener.first_heard_for(met.task));
    release_and_settle(holder_door);
  }
  listener.marks.clear();
  {
    SCOPED_TRACE("a handle's cancel says requested");
    gate door;
    outcome met;
    const task_handle handle = task_options_t{1, 0, false}.spawn(work_behind(door, met));
    EXPECT_TRUE(handle.cancel());
    release_and_settle(door);
    EXPECT_TRUE(met.cancelled);
    EXPECT_EQ(met.reason.cause, cancel_cause::requested);
    EXPECT_EQ(listener.first_heard_for(met.task), cancel_cause::requested);
  }
  listener.marks.clear();
  {
    SCOPED_TRACE("failed work is heard as such and delivered as the work's own exception");
    std::string met;
    task_view task;
    spawn_root(1, 0, [&] {
      task = this_task();
      try {
        run_blocking([] { throw std::runtime_error("work fails"); });
      } catch (const std::runtime_error& error) {
        met = error.what();
      }
    });
    // The work's thread marks the task before its resume is dispatched, so the
    // dump shows the pending mark's cause.
    EXPECT_TRUE(wait_until(
        [] {
          std::ostringstream dump;
          dump_tasks(dump);
          return dump.str().find("mark=failed_work") != std::string::npos;
        },
        "the dump to show the failed work's mark"));
    pump_until_all_ended();
    EXPECT_EQ(met, "work fails");
    EXPECT_EQ(listener.first_heard_for(task), cancel_cause::failed_work);
  }
}

TEST_F(cancel_reason_test, the_first_mark_keeps_its_reason_until_delivered_and_what_is_unchanged) {
  gate door;
  outcome met;
  spawn_root(1, 0, work_behind(door, met));
  spawn_root(1, 1, [] { EXPECT_TRUE(preempt(1, 1)); });
  // The task at priority 0 was first marked by the claim at 1. This claim at 5 succeeds too but
  // leaves the pending reason alone, so the task is told 1 and not 5.
  EXPECT_TRUE(preempt(1, 5));
  release_and_settle(door);
  EXPECT_EQ(met.reason.cause, cancel_cause::claim);
  EXPECT_EQ(met.reason.priority, 1) << "the later claim at priority 5 found the mark pending";
  // The text of what() says nothing of the reason, which has to be read through reason(); a
  // cancel_t built without one gives requested as its cause.
  EXPECT_STREQ(cancel_t{met.reason}.what(), "Unknown exception");
  EXPECT_EQ(cancel_t{}.reason().cause, cancel_cause::requested);
}
