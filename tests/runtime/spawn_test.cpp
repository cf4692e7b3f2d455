#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "runtime_fixture.h"

#ifdef _WIN32
#include "internal/wine_fiber_limit.h"
#else
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

// Tells, in order, which tasks waited for admission and which were admitted,
// naming each by its spawn order from 1.
struct admission_log final : task_observer {
  std::vector<std::string> entries;
  std::vector<task_view> spawned_in_order;
  std::set<task_view> admitted_tasks;
  void spawned(task_view task, task_view) noexcept override { spawned_in_order.push_back(task); }
  void waiting_for_admission(task_view task) noexcept override { add("waits", task); }
  void admitted(task_view task) noexcept override {
    admitted_tasks.insert(task);
    add("admitted", task);
  }
  void finished(task_view task, bool) noexcept override { add("ended", task); }

 private:
  void add(const char* what, task_view task) {
    for (std::size_t i = spawned_in_order.size(); i-- > 0;) {
      if (spawned_in_order[i] == task) {
        entries.push_back(std::to_string(i + 1) + " " + what);
        return;
      }
    }
  }
};

// The spawner of each task, empty for a root, in spawn order.
struct parent_log final : task_observer {
  std::vector<task_view> of_each;
  void spawned(task_view, task_view parent) noexcept override { of_each.push_back(parent); }
};

}  // namespace

class spawn_test : public runtime_fixture {};

TEST_F(spawn_test, the_first_spawn_makes_a_record_with_its_fiber) {
  ASSERT_EQ(records_made(), 0u);
#ifndef _WIN32
  const std::size_t windows_before = tideloom::test_kit::live_windows();
  const std::size_t fibers_before = tideloom::test_kit::live_fibers();
#endif
  bool ran_as_a_task = false;
  spawn_root(1, 0, [&] { ran_as_a_task = static_cast<bool>(this_task()); });
  EXPECT_TRUE(ran_as_a_task);
  EXPECT_EQ(records_made(), 1u);
#ifndef _WIN32
  EXPECT_EQ(tideloom::test_kit::live_windows(), windows_before + 1) << "the scheduler window";
  EXPECT_GE(tideloom::test_kit::live_fibers(), fibers_before + 1) << "the record's fiber";
#endif
}

TEST_F(spawn_test, takes_the_first_free_record_and_makes_one_only_when_none_is_free) {
  auto first = std::make_unique<parked_root>();
  auto second = std::make_unique<parked_root>();
  auto third = std::make_unique<parked_root>();
  const task_view first_record = first->view();
  const task_view third_record = third->view();
  third->release();
  first->release();
  auto reuses_first = std::make_unique<parked_root>();
  auto reuses_third = std::make_unique<parked_root>();
  EXPECT_EQ(reuses_first->view(), first_record);
  EXPECT_EQ(reuses_third->view(), third_record);
  EXPECT_EQ(records_made(), 3u);
  const parked_root fourth;
  EXPECT_EQ(records_made(), 4u);
  EXPECT_NE(fourth.view(), first_record);
  EXPECT_NE(fourth.view(), second->view());
  EXPECT_NE(fourth.view(), third_record);
}

TEST_F(spawn_test, a_child_takes_its_spawners_options_whatever_it_asks_for) {
  struct {
    std::uint32_t groups = 0;
    std::int32_t priority = 0;
    bool synchronous = true;
  } seen;
  spawn_root(1, 0, [&] {
    task_options_t{2, 5, true}.spawn([&] {
      seen.groups = this_task().groups();
      seen.priority = this_task().priority();
      seen.synchronous = this_task().synchronous();
    });
  });
  pump_until_all_ended();
  EXPECT_EQ(seen.groups, 1u);
  EXPECT_EQ(seen.priority, 0);
  EXPECT_FALSE(seen.synchronous);
}

// The scheduling pass resumes a chain from its tail to its root, so the order in
// which joined members end shows where each child was linked.
TEST_F(spawn_test, a_new_child_stands_right_after_its_spawner) {
  journal log;
  const auto joins_then_logs = [&log](const char* name) {
    return [&log, name] {
      join();
      log.add(name);
    };
  };
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      task_options_t{}.spawn(joins_then_logs("grandchild"));
      join();
      log.add("older child");
    });
    task_options_t{}.spawn(joins_then_logs("newer child"));
    join();
    log.add("root");
  });
  EXPECT_TRUE(dispatch_queued_until(all_ended)) << "only the runtime's own posts resume them";
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"grandchild", "older child", "newer child", "root"}))
      << "the chain reads root, newer child, older child, grandchild";
}

TEST_F(spawn_test, admission_compares_whole_group_masks_against_admitted_tasks) {
  const struct {
    std::uint32_t groups;
    std::vector<std::string> entries;
  } cases[] = {
      {1, {"2 admitted", "2 ended", "1 ended"}},
      {2, {"2 waits", "1 ended", "2 admitted", "2 ended"}},
      {3, {"2 waits", "1 ended", "2 admitted", "2 ended"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "groups " << c.groups);
    admission_log seen;
    observing watched{seen};
    parked_root holder{1, 0};
    seen.entries.clear();
    post_call([&] { holder.release(); });
    spawn_root(c.groups, 0, [] {});
    pump_until_all_ended();
    EXPECT_EQ(seen.entries, c.entries);
  }
  {
    SCOPED_TRACE("groups 2, marked while it waits");
    admission_log seen;
    observing watched{seen};
    parked_root holder{1, 0};
    seen.entries.clear();
    post_call([] { EXPECT_TRUE(preempt(2, 0)); });
    post_call([&] { holder.release(); });
    spawn_root(2, 0, [] {});
    pump_until_all_ended();
    EXPECT_EQ(seen.entries, (std::vector<std::string>{"2 waits", "2 admitted", "2 ended", "1 ended"}))
        << "a marked task is admitted beside the holder";
  }
}

TEST_F(spawn_test, a_waiting_spawn_keeps_dispatching_and_clicks_meanwhile_start_root_tasks) {
  parent_log spawns;
  observing watched{spawns};
  parked_root holder{1, 0};
  journal log;
  std::int32_t clicked_tree = 0;
  std::int32_t waiting_tree = 0;
  post_call([&] {
    log.add("dispatched while waiting");
    spawn_root(1, 0, [&] { clicked_tree = this_task().tree(); });
    holder.release();
  });
  {
    // A click's task taken for the waiting one's child would wait behind the holder for good.
    const quit_if_stuck bounded{"the waiting spawn and the click's to return"};
    spawn_root(2, 0, [&] {
      waiting_tree = this_task().tree();
      log.add("group 2 started");
    });
  }
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"dispatched while waiting", "group 2 started"}));
  ASSERT_EQ(spawns.of_each.size(), 3u);
  EXPECT_FALSE(spawns.of_each[2]) << "the click's task is a root";
  EXPECT_NE(clicked_tree, 0);
  EXPECT_NE(clicked_tree, waiting_tree);
  EXPECT_NE(clicked_tree, holder.view().tree());
  pump_until_all_ended();
}

TEST_F(spawn_test, a_quit_during_nested_waits_is_posted_again_by_each_and_enters_them_unadmitted) {
  admission_log seen;
  observing watched{seen};
  parked_root holder{1, 0};
  journal log;
  const auto how_entered = [&seen](const char* name) {
    return std::string(name) + (seen.admitted_tasks.contains(this_task()) ? " admitted" : " entered");
  };
  post_call([&] {
    PostQuitMessage(3);
    spawn_root(2, 0, [&] { log.add(how_entered("inner")); });
  });
  spawn_root(2, 0, [&] { log.add(how_entered("outer")); });
  EXPECT_EQ(pump_until_quit(), 3u);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"inner entered", "outer entered"}));
  holder.release();
}

TEST_F(spawn_test, a_body_that_cannot_be_copied_leaves_no_record_taken) {
  struct copy_fails {
    copy_fails() = default;
    copy_fails(copy_fails&&) noexcept = default;
    copy_fails(const copy_fails&) { throw std::runtime_error("no copy"); }
    void operator()() const {}
  };
  // The body is moved into the record, so the one copy is the caller's argument.
  const std::function<void()> kept{copy_fails{}};
  EXPECT_THROW((task_options_t{1, 0, false}.spawn(kept)), std::runtime_error);
  EXPECT_EQ(records_made(), 0u);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(records_made(), 1u) << "the record went back to the pool";
}

// A sleeper woken by its cancel is resumed by the scheduling message that the
// cancel queues, inside whichever loop dispatches it.
TEST_F(spawn_test, resuming_a_task_during_a_wait_on_a_task_fiber_keeps_clicks_starting_root_tasks) {
  parent_log spawns;
  observing watched{spawns};
  parked_root holder{1, 0};
  std::int32_t waiter_tree = 0;
  std::int32_t clicked_tree = 0;
  bool clicked = false;
  // Its sleep claims group 1 above the holder: that marks the holder, whose work runs on.
  const task_handle sleeper = task_options_t{1, 1, false}.spawn([&] {
    try {
      sleep_for(std::chrono::hours(1));
    } catch (const cancel_t&) {
    }
    post_call([&] {
      spawn_root(1, 0, [&] {
        clicked = true;
        clicked_tree = this_task().tree();
      });
    });
  });
  post_call([] { PostQuitMessage(0); });
  // Entered unadmitted after the quit, this group-2 task's own child has to wait.
  spawn_root(2, 0, [&] {
    waiter_tree = this_task().tree();
    post_call([&] { EXPECT_TRUE(sleeper.cancel()); });
    task_options_t{}.spawn([] {});
  });
  EXPECT_EQ(pump_until_quit(), 0u);
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(sleeper.running()) << "the resume was dispatched inside the wait";
  ASSERT_EQ(spawns.of_each.size(), 5u);
  EXPECT_FALSE(spawns.of_each[4]) << "the click's task is a root";
  EXPECT_NE(clicked_tree, waiter_tree);
  holder.release();
}

TEST_F(spawn_test, off_the_thread_that_runs_the_tasks_is_a_logic_error_that_changes_nothing) {
  std::vector<std::string> refused;
  auto try_spawn = [&refused] {
    try {
      task_options_t{1, 0, false}.spawn([] {});
    } catch (const std::logic_error&) {
      refused.push_back("spawn");
    }
  };
  spawn_root(1, 0, [&] { run_blocking(try_spawn); });
  pump_until_all_ended();
  const parked_root parked{1, 0};
  std::thread([&] {
    try_spawn();
    try {
      parked.handle().cancel();
    } catch (const std::logic_error&) {
      refused.push_back("cancel");
    }
    try {
      preempt(1, 0);
    } catch (const std::logic_error&) {
      refused.push_back("preempt");
    }
  }).join();
  EXPECT_EQ(refused, (std::vector<std::string>{"spawn", "spawn", "cancel", "preempt"}));
  EXPECT_EQ(records_made(), 1u) << "nothing was spawned on the thread";
  EXPECT_FALSE(parked.view().cancelled()) << "nothing was marked from the thread";
}

namespace {

struct refusal_listener final : task_observer {
  std::vector<std::pair<std::uint32_t, std::int32_t>> refused;
  void spawn_refused(task_view spawner, std::uint32_t groups, std::int32_t priority) noexcept override {
    if (!spawner) refused.emplace_back(groups, priority);
  }
};

}  // namespace

TEST_F(spawn_test, a_spawn_that_would_wait_past_the_bound_is_refused_before_it_takes_a_record) {
  refusal_listener listener;
  observing watched{listener};
  parked_root holder{1, 0};
  int ran_after_waiting = 0;
  for (int i = 0; i < max_admission_waits; ++i) {
    post_call([&] { spawn_root(2, 0, [&] { ++ran_after_waiting; }); });
  }
  std::string refusal;
  std::size_t records_before = 0;
  std::size_t records_after = 0;
  bool admitted_at_once = false;
  post_call([&] {
    records_before = records_made();
    try {
      spawn_root(2, 3, [] {});
    } catch (const std::system_error&) {
      refusal = "system_error";
    }
    records_after = records_made();
    spawn_root(1, 0, [&] { admitted_at_once = true; });
  });
  post_call([&] { holder.release(); });
  pump_until_all_ended();
  EXPECT_EQ(refusal, "system_error");
  EXPECT_EQ(listener.refused, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 3}}));
  EXPECT_EQ(records_before, 1u + max_admission_waits);
  EXPECT_EQ(records_after, records_before) << "the refused spawn took no record";
  EXPECT_TRUE(admitted_at_once) << "a spawn that need not wait is not refused";
  EXPECT_EQ(ran_after_waiting, max_admission_waits);
  bool later = false;
  spawn_root(2, 0, [&] { later = true; });
  EXPECT_TRUE(later);
}

#ifdef _WIN32
// Wine would end the process once the kernel refuses a mapping for a new stack.
TEST_F(spawn_test, under_wine_a_fiber_past_the_mapping_limit_fails_the_spawn_and_the_rest_go_on) {
  const std::size_t limit = wine_fiber_limit();
  if (limit == SIZE_MAX) GTEST_SKIP() << "real Windows bounds fibers by memory alone";
  std::string refusal;
  std::size_t fibers_at_refusal = 0;
  spawn_root(1, 0, [&] {
    while (refusal.empty()) {
      try {
        task_options_t{}.spawn([] { join(); });
      } catch (const std::system_error& error) {
        refusal = error.what();
      }
    }
    fibers_at_refusal = records_made();
    join();
  });
  pump_until_all_ended();
  EXPECT_NE(refusal.find("vm.max_map_count"), std::string::npos) << refusal;
  EXPECT_EQ(fibers_at_refusal, limit);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran) << "a free record's fiber serves the next spawn";
}
#endif

#ifndef _WIN32
TEST_F(spawn_test, a_fiber_that_cannot_be_made_fails_the_spawn_and_changes_nothing) {
  tideloom::test_kit::fail_next_fiber_creations(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_EQ(records_made(), 0u);
  std::int32_t tree = 0;
  spawn_root(1, 0, [&] { tree = this_task().tree(); });
  EXPECT_EQ(tree, 2) << "the failed spawn took no tree number";
}

TEST_F(spawn_test, an_exception_from_a_handler_during_the_wait_gives_the_record_back) {
  parent_log spawns;
  observing watched{spawns};
  parked_root holder{1, 0};
  post_call([] { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(spawn_root(2, 0, [] {}), std::runtime_error);
  EXPECT_EQ(records_in_use(), 1u) << "only the admitted group-1 task is left in use";
  spawn_root(1, 0, [] {});
  ASSERT_EQ(spawns.of_each.size(), 3u);
  EXPECT_FALSE(spawns.of_each[2]) << "the next spawn on the thread starts a root task";
}

TEST_F(spawn_test, a_scheduler_window_that_cannot_be_made_fails_the_spawn_and_is_made_once_later) {
  const std::size_t windows_before = tideloom::test_kit::live_windows();
  tideloom::test_kit::fail_next_window_creations(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  tideloom::test_kit::fail_next_subclassings(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_EQ(records_made(), 0u);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(tideloom::test_kit::live_windows(), windows_before + 1) << "one scheduler window";
}

TEST_F(spawn_test, a_thread_that_cannot_become_a_fiber_fails_the_spawn_and_gives_the_record_back) {
  tideloom::test_kit::fail_next_thread_conversions(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_EQ(records_in_use(), 0u);
  bool ran = false;
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
}
#endif

TEST_F(spawn_test, a_reused_record_shows_its_new_runs_ends_from_its_spawned_event) {
  struct ends_at_spawn final : task_observer {
    bool finished = true;
    bool joined = true;
    void spawned(task_view task, task_view) noexcept override {
      finished = task.finished();
      joined = task.joined();
    }
  } seen;
  spawn_root(1, 0, [] { join(); });
  installed_task_observer = &seen;
  bool finished_in_body = true;
  spawn_root(1, 0, [&] { finished_in_body = this_task().finished(); });
  installed_task_observer = nullptr;
  EXPECT_EQ(records_made(), 1u) << "the second task reuses the first one's record";
  EXPECT_FALSE(seen.finished);
  EXPECT_FALSE(seen.joined);
  EXPECT_FALSE(finished_in_body);
}
