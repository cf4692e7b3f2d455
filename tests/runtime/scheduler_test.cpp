#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

LRESULT send_schedule() { return SendMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0); }

}  // namespace

TEST(scheduling_pass, resumes_nothing_while_any_record_has_blocking_work_running) {
  journal log;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      join();
      log.add("child");
    });
    join();
    log.add("root");
  });
  spawn_root(1, 0, [] {});
  task_t& idle_record = *task_registry().back();
  ASSERT_FALSE(idle_record.in_use);
  idle_record.in_thread = true;
  EXPECT_EQ(send_schedule(), 0);
  EXPECT_TRUE(log.entries.empty());
  idle_record.in_thread = false;
  dispatch_queued();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"child", "root"}));
}

TEST(scheduling_pass, leaves_a_chain_alone_until_its_root_has_joined) {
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
  pump_until([] { return records_in_use() == 0; });
  EXPECT_TRUE(child_resumed);
}

TEST(scheduling_pass, marks_the_whole_chain_first_then_resumes_from_tail_to_root) {
  journal log;
  task_t* root = nullptr;
  task_t* middle = nullptr;
  task_t* tail = nullptr;
  auto join_and_report = [&](const char* name) {
    try {
      join();
    } catch (const cancel_t&) {
      log.add(std::string(name) + (root->cancelled && middle->cancelled ? " saw all marked" : ""));
    }
  };
  spawn_root(1, 0, [&] {
    root = current_task;
    task_options_t{}.spawn([&] {
      tail = current_task;
      join_and_report("tail");
    });
    task_options_t{}.spawn([&] {
      middle = current_task;
      middle->cancelled = true;
      join_and_report("middle");
    });
    join_and_report("root");
  });
  ASSERT_EQ(root->next, middle);
  ASSERT_EQ(middle->next, tail);
  pump_until([] { return records_in_use() == 0; });
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"tail saw all marked", "middle", "root"}));
}

TEST(scheduling_pass, a_resumed_member_that_leaves_does_not_cut_the_walk_short) {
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

TEST(resume_message, enters_the_named_task_whatever_its_flags) {
  task_t* task = nullptr;
  bool resumed = false;
  spawn_root(1, 0, [&] {
    task = current_task;
    park_bare();
    resumed = true;
  });
  task->cancelled = true;
  task->waiting = false;
  PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, reinterpret_cast<LPARAM>(task));
  dispatch_queued();
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(task->in_use);
}
