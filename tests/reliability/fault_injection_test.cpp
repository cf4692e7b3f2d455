// The runtime under the layer's injected failures, where the runtime's own
// tests stop short: lost scheduler posts, and failures in the middle of a
// chain. After each: the caller got a standard exception, nothing stays in use
// or parked, no thread or handle is left, and the lock is free for others.
#include <chrono>
#include <semaphore>
#include <system_error>
#include <thread>

#include "runtime_fixture.h"
#include "testing.h"

using namespace runtime_test;

namespace {

// Mask 0 meets no group: the tasks of these tests neither wait for one another's
// admission nor cancel one another by their claims.
constexpr std::uint32_t no_group = 0;

void wait_for_background_threads_to_end() {
  EXPECT_TRUE(wait_until([] { return tideloom::test_kit::live_background_threads() == 0; },
                         "every background thread to end"));
}

// Blocking work of a task of its own, whose end posts a fresh WM_TASK_SCHEDULE.
void finish_unrelated_blocking_work() {
  spawn_root(no_group, 0, [] { run_blocking([] {}); });
  pump_until([] { return records_in_use() == 0; });
}

class faults : public ::testing::Test {
 protected:
  void TearDown() override {
    wait_for_background_threads_to_end();
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_EQ(tideloom::test_kit::open_thread_handles(), 0u);
    EXPECT_EQ(tideloom::test_kit::live_background_threads(), 0u);
    EXPECT_TRUE(tideloom::test_support::registry_lock_free());
    bool ran = false;
    spawn_root(no_group, 0, [&ran] {
      run_blocking([] {});
      ran = true;
    });
    pump_until([] { return records_in_use() == 0; });
    EXPECT_TRUE(ran) << "a later task still runs to its end";
  }
};

}  // namespace

TEST_F(faults, a_lost_post_of_the_completing_join_waits_for_the_next_scheduler_message) {
  journal log;
  spawn_root(no_group, 0, [&log] {
    task_options_t{}.spawn([&log] {
      join();
      log.add("child");
    });
    tideloom::test_kit::fail_next_posts(1);
    join();
    log.add("root");
  });
  dispatch_queued();
  EXPECT_TRUE(log.entries.empty()) << "the chain's only post was lost";
  EXPECT_EQ(records_in_use(), 2u);
  finish_unrelated_blocking_work();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"child", "root"}));
}

TEST_F(faults, both_posts_of_a_blocking_thread_lost_wait_for_the_next_scheduler_message) {
  gate door;
  bool resumed = false;
  spawn_root(no_group, 0, [&] {
    run_blocking(door.work());
    resumed = true;
  });
  tideloom::test_kit::fail_next_posts(2);
  door.open();
  wait_for_background_threads_to_end();
  dispatch_queued();
  EXPECT_FALSE(resumed) << "neither the resume nor the schedule arrived";
  finish_unrelated_blocking_work();
  EXPECT_TRUE(resumed);
}

TEST_F(faults, a_child_without_a_fiber_fails_its_spawners_spawn_and_leaves_the_chain_whole) {
  std::string caught;
  task_t* root = nullptr;
  spawn_root(no_group, 0, [&] {
    root = current_task;
    task_options_t{}.spawn([] { join(); });
    tideloom::test_kit::fail_next_fiber_creations(1);
    try {
      task_options_t{}.spawn([] {});
    } catch (const std::system_error& error) {
      caught = error.what();
    }
    EXPECT_EQ(root->next->prev, root);
    EXPECT_EQ(root->next->next, nullptr) << "the failed child was never linked";
    run_blocking([] {});
    join();
  });
  EXPECT_FALSE(caught.empty());
  pump_until([] { return records_in_use() == 0; });
  EXPECT_EQ(task_registry().size(), 2u) << "no record without a fiber was kept";
  EXPECT_EQ(tideloom::test_kit::live_fibers(), 2u);
}

TEST_F(faults, a_spawner_whose_thread_cannot_start_ends_cancelled_with_its_whole_chain) {
  journal log;
  gate child_door;
  spawn_root(no_group, 0, [&] {
    task_options_t{}.spawn([&] {
      try {
        run_blocking(child_door.work());
        log.add("child resumed normally");
      } catch (const cancel_t&) {
        log.add("child cancelled");
      }
    });
    tideloom::test_kit::fail_next_thread_starts(1);
    try {
      run_blocking([] {});
    } catch (const std::system_error&) {
      log.add("root got system_error");
      throw;
    }
  });
  EXPECT_EQ(log.entries, (std::vector<std::string>{"root got system_error"}));
  child_door.open();
  pump_until([] { return records_in_use() == 0; });
  EXPECT_EQ(log.entries, (std::vector<std::string>{"root got system_error", "child cancelled"}));
}

TEST_F(faults, a_root_without_a_fiber_leaves_the_lock_free_for_other_threads) {
  spawn_root(no_group, 0, [] {});
  spawn_root(no_group, 0, [] { task_options_t{}.spawn([] { join(); }); run_blocking([] {}); });
  tideloom::test_kit::fail_next_fiber_creations(1);
  EXPECT_THROW(spawn_root(no_group, 0, [] {}), std::system_error);
  EXPECT_TRUE(tideloom::test_support::registry_lock_free());
  pump_until([] { return records_in_use() == 0; });
}
