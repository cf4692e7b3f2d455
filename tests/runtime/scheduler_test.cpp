#include "runtime_fixture.h"

#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

// SendMessageW to a window of the calling thread runs the window procedure directly, so the pass
// is over when this returns.
LRESULT send_schedule() { return SendMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0); }

// A root whose child joins first; each logs its name as it ends.
void spawn_root_joining_a_child(journal& log) {
  spawn_root(1, 0, [&log] {
    task_options_t{}.spawn([&log] {
      join();
      log.add("child");
    });
    join();
    log.add("root");
  });
}

}  // namespace

class scheduler_test : public runtime_fixture {};

// The worker's claim comes first and marks nobody; the joins' claims mark the
// worker, whose plain work runs on.
TEST_F(scheduler_test, resumes_nothing_while_any_record_has_blocking_work_running) {
  gate door;
  spawn_root(1, -1, [&door] {
    try {
      run_blocking(door.work());
    } catch (const cancel_t&) {
    }
  });
  journal log;
  spawn_root_joining_a_child(log);
  dispatch_queued();
  EXPECT_TRUE(log.entries.empty()) << "a pass ran while the work ran";
  release_and_settle(door);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"child", "root"}));
}

TEST_F(scheduler_test, leaves_a_chain_alone_until_its_root_has_joined) {
  task_t* root = nullptr;
  bool child_resumed = false;
  spawn_root(1, 0, [&] {
    root = current_task;
    task_options_t{}.spawn([&] {
      join();
      child_resumed = true;
    });
    park_bare();
  });
  send_schedule();
  EXPECT_FALSE(child_resumed);
  enter_task(root);
  pump_until_all_ended();
  EXPECT_TRUE(child_resumed);
}

TEST_F(scheduler_test, marks_the_whole_chain_first_then_resumes_from_tail_to_root) {
  journal log;
  task_view root;
  task_view middle;
  auto join_and_report = [&](const char* name) {
    try {
      join();
    } catch (const cancel_t&) {
      log.add(std::string(name) + (root.cancelled() && middle.cancelled() ? " saw all marked" : ""));
    }
  };
  // The chain reads root, middle, tail: each child stands right after its spawner.
  spawn_root(1, 0, [&] {
    root = this_task();
    task_options_t{}.spawn([&] { join_and_report("tail"); });
    task_options_t{}.spawn([&] {
      middle = this_task();
      mark_this_task();
      join_and_report("middle");
    });
    join_and_report("root");
  });
  pump_until_all_ended();
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"tail saw all marked", "middle", "root"}));
}

TEST_F(scheduler_test, a_resumed_member_that_leaves_does_not_cut_the_walk_short) {
  journal log;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      join();
      log.add("older child ended");
    });
    task_options_t{}.spawn([&] {
      join();
      log.add("newer child ended");
    });
    join();
    log.add("root ended");
  });
  dispatch_queued();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"older child ended", "newer child ended",
                                                   "root ended"}));
}

TEST_F(scheduler_test, acts_only_for_a_task_whose_blocking_work_has_ended_and_only_once) {
  gate door;
  journal log;
  task_t* worker = nullptr;
  task_t* joiner = nullptr;
  spawn_root(1, 0, [&] {
    worker = current_task;
    task_options_t{}.spawn([&] {
      joiner = current_task;
      join();
      log.add("joiner ended");
    });
    run_blocking(door.work());
    log.add("worker resumed");
    join();
  });
  spawn_root(1, 0, [] {});
  task_t* const free_record = task_registry().back().get();
  ASSERT_FALSE(free_record->in_use);
  int stack_variable = 0;
  const LPARAM forged[] = {
      0,
      reinterpret_cast<LPARAM>(&stack_variable),
      reinterpret_cast<LPARAM>(worker) + 1,
      reinterpret_cast<LPARAM>(free_record),
      reinterpret_cast<LPARAM>(worker),
      reinterpret_cast<LPARAM>(joiner),
  };
  for (const LPARAM lparam : forged) {
    PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, lparam);
  }
  dispatch_queued();
  EXPECT_TRUE(log.entries.empty()) << "no forged resume entered a task";
  EXPECT_FALSE(free_record->in_use);
  EXPECT_TRUE(joiner->waiting);

  release_and_settle(door);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"worker resumed", "joiner ended"}));
  PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, reinterpret_cast<LPARAM>(worker));
  dispatch_queued();
  EXPECT_EQ(log.entries.size(), 2u) << "a repeated resume is ignored";
  EXPECT_FALSE(worker->in_use);
}

#ifndef _WIN32
TEST_F(scheduler_test, a_thread_that_cannot_become_a_fiber_delays_a_resume_or_a_pass_but_loses_none) {
  {
    SCOPED_TRACE("a resume");
    gate door;
    int resumed = 0;
    spawn_root(1, 0, [&] {
      run_blocking(door.work());
      ++resumed;
    });
    tideloom::test_kit::fail_next_thread_conversions(1);
    release_and_settle(door);
    EXPECT_EQ(resumed, 1);
  }
  {
    SCOPED_TRACE("a pass");
    journal log;
    spawn_root_joining_a_child(log);
    tideloom::test_kit::fail_next_thread_conversions(1);
    EXPECT_TRUE(dispatch_queued_until(all_ended));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"child", "root"}));
  }
}
#endif
