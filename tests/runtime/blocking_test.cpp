/*
 * Exercises run_blocking inside tasks and off them: where the work runs, when a claim on the group
 * stands or is refused, and how marks, exceptions, stops and lost posts reach the task. On the
 * usual path a task claims its group, hands the work to a background thread and parks; the thread
 * then posts a resume, and the task goes on once the test dispatches it. Gates hold work back so
 * that a test can act while it is under way. Task bodies refer to the test's locals, so the tasks
 * have to end before those locals go.
 */
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "runtime_fixture.h"
#include "stop_wait.h"

#ifndef _WIN32
#include <chrono>

#include "testing.h"

#endif

using namespace runtime_test;
using tideloom::test_support::wait_for_stop;

namespace {

struct work_failure {
  int value;
};

}  // namespace

class blocking_test : public runtime_fixture {};

TEST_F(blocking_test, runs_inline_off_a_fiber_and_for_a_synchronous_task_without_a_claim) {
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  run_blocking([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, ui_thread);
  EXPECT_THROW(run_blocking([] { throw work_failure{1}; }), work_failure);
  EXPECT_THROW(run_blocking(std::function<void()>{}), std::bad_function_call);

  gate door;
  // The holder at priority 1 would refuse a claim made at priority 0, so the root below gets its
  // work done only if it makes no claim.
  hold_group_1_at_priority(door, 1);
  marking_window window;
  const auto capture = std::make_shared<int>(0);
  bool still_marked = false;
  window.root(1, 0, true).spawn([&] {
    window.mark();
    // The work has its own copy of capture, which raises the count to 2 until the work is
    // destroyed; the count of 1 checked after the spawn shows that nothing kept it.
    run_blocking([&, capture] { ran_on = std::this_thread::get_id(); });
    EXPECT_THROW(run_blocking([] { throw work_failure{2}; }), work_failure);
    EXPECT_THROW(run_blocking(std::function<void()>{}), std::bad_function_call);
    still_marked = this_task().cancelled();
  });
  EXPECT_EQ(ran_on, ui_thread);
  EXPECT_TRUE(still_marked) << "a claim would have been refused by the holder, or dropped the mark";
  EXPECT_EQ(capture.use_count(), 1) << "the work was kept past its call";
  release_and_settle(door);
  EXPECT_TRUE(a_joined_chain_ends_at_once()) << "the inline work left blocking work flagged";
}

TEST_F(blocking_test, a_refused_claim_throws_before_any_thread_and_changes_nothing) {
  gate door;
  hold_group_1_at_priority(door, 1);
  marking_window window;
  const auto capture = std::make_shared<int>(0);
  bool still_marked = false;
  window.root(1, 0).spawn([&] {
    window.mark();
    try {
      // Running this work would end the whole process, so a refusal that came only after the
      // thread had started could not pass unnoticed.
      run_blocking([capture] { std::abort(); });
    } catch (const cancel_t&) {
      still_marked = this_task().cancelled();
      EXPECT_EQ(capture.use_count(), 1) << "the refused work is not kept";
    }
  });
  EXPECT_TRUE(still_marked) << "the mark stays for the next cancellation point";
  release_and_settle(door);
  EXPECT_TRUE(a_joined_chain_ends_at_once()) << "the refusal left blocking work flagged";
}

TEST_F(blocking_test, an_earlier_mark_is_dropped_when_the_claim_stands) {
  marking_window window;
  bool returned = false;
  window.root(1, 0).spawn([&] {
    // No other task holds the group, so the claim stands and this mark is gone when the work
    // returns. If it were kept, run_blocking would throw cancel_t and returned would stay false.
    window.mark();
    run_blocking([] {});
    returned = !this_task().cancelled();
  });
  pump_until_all_ended();
  EXPECT_TRUE(returned);
}

TEST_F(blocking_test, work_that_throws_comes_back_as_that_exception_and_stays_for_later_deliveries) {
  gate second_work;
  std::string first_delivery;
  std::string second_delivery;
  bool held_after_first = false;
  spawn_root(1, 0, [&] {
    try {
      run_blocking([] { throw work_failure{42}; });
    } catch (const work_failure& failure) {
      first_delivery = "work_failure " + std::to_string(failure.value);
      held_after_first = !this_task().cancelled();
    }
    try {
      run_blocking(second_work.work());
    } catch (const work_failure& failure) {
      second_delivery = "work_failure " + std::to_string(failure.value);
    } catch (const cancel_t&) {
      second_delivery = "cancel_t";
    }
  });
  // The task sets first_delivery and runs straight on into second_work, where it parks, so the
  // second work is under way when this wait ends.
  pump_until([&] { return !first_delivery.empty(); });
  // This root's claim on group 1 marks the task parked in second_work. That work succeeds, yet the
  // task gets work_failure 42 from its first run and not cancel_t.
  spawn_root(1, 0, [] { run_blocking([] {}); });
  release_and_settle(second_work);
  EXPECT_EQ(first_delivery, "work_failure 42");
  EXPECT_TRUE(held_after_first) << "the mark of the failed work was delivered with its error";
  EXPECT_EQ(second_delivery, "work_failure 42")
      << "a mark set during successful work delivers the error still held";
}

TEST_F(blocking_test, an_empty_callable_on_a_thread_fails_inside_the_task) {
  bool delivered = false;
  spawn_root(1, 0, [&] {
    try {
      run_blocking(std::function<void()>{});
    } catch (const std::bad_function_call&) {
      delivered = true;
    }
  });
  pump_until_all_ended();
  EXPECT_TRUE(delivered);
}

TEST_F(blocking_test, a_mark_set_by_another_tree_during_the_work_arrives_as_cancel_t) {
  gate first_door;
  gate second_door;
  std::string delivered;
  spawn_root(1, 0, [&] {
    try {
      run_blocking(first_door.work());
      delivered = "returned";
    } catch (const cancel_t&) {
      delivered = "cancel_t";
    }
  });
  // The claim made here marks the first task while it is parked. Its own door stays shut, so
  // opening first_door ends only the first work, which returns normally and is still delivered as
  // cancel_t.
  spawn_root(1, 0, [&] { run_blocking(second_door.work()); });
  first_door.open();
  pump_until([&] { return !delivered.empty(); });
  EXPECT_EQ(delivered, "cancel_t");
  release_and_settle(second_door);
}

TEST_F(blocking_test, stoppable_work_hears_each_kind_of_mark_at_the_mark_itself) {
  // A parent parked in plain work of its own, and its child in work that waits for
  // its stop; the stop must come with the mark, before any message is dispatched.
  const struct {
    const char* name;
    bool parent_fails;
    std::function<void(const task_handle&)> mark;
  } cases[] = {
      {"a handle's cancel", false, [](const task_handle& handle) { EXPECT_TRUE(handle.cancel()); }},
      {"a claim from outside any task", false, [](const task_handle&) { EXPECT_TRUE(preempt(1, 0)); }},
      {"a chain member that fails", true, [](const task_handle&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate parent_door;
    std::atomic<bool> stop_heard{false};
    std::atomic<bool> work_ended{false};
    bool met_cancel = false;
    bool parent_failing = false;
    const task_handle handle = task_options_t{1, 0, false}.spawn([&] {
      task_options_t{}.spawn([&] {
        try {
          run_blocking([&](std::stop_token token) {
            stop_heard = wait_for_stop(token);
            work_ended = true;
          });
        } catch (const cancel_t&) {
          met_cancel = true;
        }
      });
      try {
        // The cancel and the outside claim mark the parent as well. Swallowing cancel_t lets it
        // end normally, so that only the third case makes it fail.
        run_blocking(parent_door.work());
      } catch (const cancel_t&) {
      }
      if (c.parent_fails) {
        parent_failing = true;
        throw std::runtime_error("the parent fails");
      }
    });
    c.mark(handle);
    if (c.parent_fails) {
      // The parent can throw only after its own work has ended and its resume has been dispatched,
      // so this case has to pump before the child's stop is checked.
      parent_door.open();
      pump_until_within([&] { return parent_failing; }, "the parent to fail");
    }
    // An expectation and not an assertion: after a failure the door must still be opened and the
    // tasks run out, because they refer to locals of this loop.
    EXPECT_TRUE(wait_until([&] { return work_ended.load(); }, "the child's work to end",
                           2 * tideloom::test_support::generous_bound));
    EXPECT_TRUE(stop_heard) << "the mark itself requests the stop, with no message dispatched";
    parent_door.open();
    pump_until_all_ended();
    EXPECT_TRUE(met_cancel);
    if (HasFailure()) break;  // each further case would wait out the same bound
  }
}

TEST_F(blocking_test, stoppable_work_gets_a_fresh_token_after_a_stop_and_inline_a_quiet_one) {
  bool inline_stop_possible = true;
  run_blocking([&](std::stop_token token) { inline_stop_possible = token.stop_possible(); });
  EXPECT_FALSE(inline_stop_possible);
  std::atomic<int> runs_started{0};
  std::atomic<bool> stopped_at_start[3] = {};
  const task_handle handle = task_options_t{1, 0, false}.spawn([&] {
    for (int run = 0; run < 3; ++run) {
      try {
        // Run 0 ends by itself, run 1 waits until the cancel stops it, and run 2 starts after the
        // cancel_t was swallowed. If run 2 were given the token of run 1, stopped_at_start[2]
        // would be true.
        run_blocking([&, run](std::stop_token token) {
          stopped_at_start[run] = token.stop_requested();
          ++runs_started;
          // Gives the loop a message to dispatch, so that pump_until can look at runs_started
          // again while the work is still running.
          post_schedule();
          if (run == 1) {
            EXPECT_TRUE(wait_until([&token] { return token.stop_requested(); },
                                   "the cancel to stop the second run's work"));
          }
        });
      } catch (const cancel_t&) {
      }
    }
  });
  // Run 1 waits for its stop, so the count rests at 2 and the cancel arrives in the middle of that
  // run.
  pump_until([&] { return runs_started == 2; });
  EXPECT_TRUE(handle.cancel());
  pump_until_all_ended();
  EXPECT_EQ(runs_started, 3);
  for (const auto& stopped : stopped_at_start) EXPECT_FALSE(stopped);
}

TEST_F(blocking_test, work_inside_work_runs_inline_on_the_background_thread) {
  std::thread::id outer;
  std::thread::id inner;
  spawn_root(1, 0, [&] {
    run_blocking([&] {
      outer = std::this_thread::get_id();
      run_blocking([&] { inner = std::this_thread::get_id(); });
    });
  });
  pump_until_all_ended();
  EXPECT_NE(outer, std::this_thread::get_id());
  EXPECT_EQ(inner, outer);
}

TEST_F(blocking_test, the_thread_queues_the_resume_before_the_schedule) {
  gate door;
  hold_group_1_at_priority(door, 0);
  door.open();
  std::vector<UINT> scheduler_messages;
  MSG message{};
  // Pumped by hand to record the order in which the scheduler's messages arrive. GetMessageW gives
  // 0 for WM_QUIT and -1 on an error, and either ends the loop.
  while (scheduler_messages.size() < 2 && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == get_fiber_window()) scheduler_messages.push_back(message.message);
    DispatchMessageW(&message);
  }
  EXPECT_EQ(scheduler_messages, (std::vector<UINT>{WM_TASK_RESUME, WM_TASK_SCHEDULE}));
  EXPECT_EQ(records_in_use(), 0u);
}

TEST_F(blocking_test, the_loop_goes_on_dispatching_and_running_tasks_while_work_waits) {
  gate door;
  journal log;
  spawn_root(1, 0, [&] {
    run_blocking(door.work());
    log.add("blocked task resumed");
  });
  // This call runs only if the loop still dispatches while the first task is parked. The door
  // opens after the inner task was spawned and has logged, which fixes the order of the two
  // entries.
  post_call([&] {
    spawn_root(1, 0, [&] { log.add("another task ran"); });
    door.open();
  });
  pump_until_all_ended();
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"another task ran", "blocked task resumed"}));
}

TEST_F(blocking_test, a_thousand_overlapping_works_resume_each_task_once) {
  constexpr std::size_t tasks = 1'000;
  gate door;
  std::vector<int> resumes(tasks, 0);
  auto work_then_count = [&](std::size_t i) {
    run_blocking(door.work());
    ++resumes[i];
  };
  // One tree, so that no task's claim cancels another.
  spawn_root(1, 0, [&] {
    // Children 1 to 999 are spawned first, because the root then parks in its own work for index
    // 0; together they are the 1,000 records counted below. Each child copies i, which has moved
    // on by the time it resumes.
    for (std::size_t i = 1; i < tasks; ++i) task_options_t{}.spawn([&, i] { work_then_count(i); });
    work_then_count(0);
  });
  ASSERT_EQ(records_in_use(), tasks);
  release_and_settle(door);
  EXPECT_EQ(resumes, std::vector<int>(tasks, 1));
#ifndef _WIN32
  EXPECT_EQ(tideloom::test_kit::open_thread_handles(), 0u);
#endif
}

#ifndef _WIN32
TEST_F(blocking_test, a_thread_that_cannot_start_fails_the_call_at_once) {
  // The start fails within the spawn call, so the checks follow without any pumping. The error
  // must leave neither a mark nor a record in use.
  tideloom::test_kit::fail_next_thread_starts(1);
  std::string delivered;
  bool clean = false;
  spawn_root(1, 0, [&] {
    try {
      run_blocking([] {});
    } catch (const std::system_error&) {
      delivered = "system_error";
      clean = !this_task().cancelled();
    }
  });
  EXPECT_EQ(delivered, "system_error") << "delivered before the spawn returned: no park";
  EXPECT_TRUE(clean);
  EXPECT_EQ(records_in_use(), 0u);
  EXPECT_TRUE(a_joined_chain_ends_at_once()) << "the failed start left blocking work flagged";
}

TEST_F(blocking_test, a_resume_that_cannot_be_posted_comes_with_the_next_scheduler_message) {
  for (const int failed_posts : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << failed_posts << " failed posts");
    gate door;
    bool resumed = false;
    spawn_root(1, 0, [&] {
      try {
        run_blocking(door.work());
      } catch (const cancel_t&) {
      }
      resumed = true;
    });
    // Armed before the door opens, because the thread posts after its work: one failure loses the
    // resume alone, two lose the schedule that follows it as well.
    tideloom::test_kit::fail_next_posts(failed_posts);
    door.open();
    if (failed_posts == 2) {
      // Its own WM_TASK_SCHEDULE was lost too: any later scheduler message will do,
      // such as another task's work ending, whose claim marks the first.
      ASSERT_TRUE(wait_until([] { return tideloom::test_kit::live_background_threads() == 0; },
                             "the work's thread to end"));
      EXPECT_FALSE(resumed);
      spawn_root(1, 0, [] { run_blocking([] {}); });
    }
    pump_until([&] { return resumed; });
    pump_until_all_ended();
  }
}

TEST_F(blocking_test, work_still_running_at_exit_touches_no_destroyed_record) {
  EXPECT_EXIT(
      {
        static gate at_exit;
        // Registered before the registry exists, so it runs after the registry is destroyed.
        std::atexit([] {
          // std::atexit takes a plain function, so the handler can capture nothing and the gate
          // has to be static. The gate is constructed before the handler is registered, so it is
          // destroyed only after the handler has run.
          at_exit.open();
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (tideloom::test_kit::live_background_threads() != 0 &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        });
        spawn_root(1, 0, [] {
          run_blocking([] {
            at_exit.wait();
            throw work_failure{7};
          });
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif
