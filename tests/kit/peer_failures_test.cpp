// The failures other runtimes' virtual clocks are known for, each as a test of
// the kit: real threads, blocking work and timers all keep to virtual time.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decision_recorder.h"
#include "small_program_test.h"
#include "spawn_names.h"
#include "still_waiting.h"

namespace tideloom::kit_tests {
namespace {

using namespace std::chrono_literals;
using peer_failures = small_program_test;

// A limit of 100 s beside blocking work that sleeps 2 s: the work ends at
// 2000 ms, before the limit, as the clock does not jump past a thread that sleeps on it.
TEST_F(peer_failures, a_limit_beside_blocking_sleep_comes_after_the_work) {
  std::uint64_t work_ended_at = 0;
  bool limit_came_first = false;
  spawn(1, [&] {
    task_options_t{}.spawn([&] {
      sleep_for(100s);
      limit_came_first = work_ended_at == 0;
    });
    run_blocking([] { Sleep(2000); });
    work_ended_at = test_kit::now_ms();
  });
  program().run_until_idle();
  EXPECT_EQ(work_ended_at, 2000u);
  EXPECT_FALSE(limit_came_first);
}

// Real CPU time inside blocking work moves no virtual time: a sleeper due at
// 50 ms wakes after the work, at 50 ms, however long the work took.
TEST_F(peer_failures, real_work_on_a_thread_leaves_virtual_time_where_it_was) {
  std::vector<std::string> seen;
  spawn(1, [&] {
    task_options_t{}.spawn([&] {
      sleep_for(50ms);
      seen.push_back("sleeper at " + std::to_string(test_kit::now_ms()));
    });
    std::uint64_t began = 0;
    std::uint64_t ended = 0;
    run_blocking([&] {
      began = test_kit::now_ms();
      const auto until = std::chrono::steady_clock::now() + 200ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      ended = test_kit::now_ms();
    });
    seen.push_back("work from " + std::to_string(began) + " to " + std::to_string(ended));
  });
  EXPECT_EQ(seen, std::vector<std::string>{"work from 0 to 0"}) << "the work ended before the spawn returned";
  program().advance_to(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"work from 0 to 0", "sleeper at 50"}));
}

// When advance_to(t) returns, the timer due at t has fired and what it resumed
// has run to its next wait, its blocking work and its child included.
TEST_F(peer_failures, what_falls_due_at_t_has_run_when_advance_to_t_returns) {
  std::vector<std::string> seen;
  spawn(1, [&] {
    sleep_for(1000ms);
    seen.push_back("woke");
    run_blocking([&] { seen.push_back("thread"); });
    task_options_t{}.spawn([&] { seen.push_back("child"); });
    join();
    seen.push_back("joined");
  });
  program().advance_to(999);
  EXPECT_TRUE(seen.empty());
  program().advance_to(1000);
  EXPECT_EQ(seen, (std::vector<std::string>{"woke", "thread", "child", "joined"}));
}

// A test that forgets to let time pass fails with an account of what waits, not a hang.
TEST_F(peer_failures, a_forgotten_advance_fails_naming_what_still_waits) {
  trace::decision_recorder recorder(test_kit::now_ms, trace::spawned_name);
  program().on_ui_thread([&] { installed_task_observer = &recorder; });
  program().add_to_account([&] { return trace::still_waiting(recorder); });
  close_when_done = [] {
    trace::spawn_named(task_options_t{1, 0, false}, "last words", [] {
      sleep_for(5s);
      PostQuitMessage(0);
    });
  };
  try {
    program().close();
    FAIL() << "close() returned while the program still ran";
  } catch (const std::logic_error& error) {
    for (const char* named : {"next due at 5000 ms", "last words#1 parked: sleep since 0 ms"}) {
      EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
  }
  program().on_ui_thread([] { installed_task_observer = nullptr; });
  program().advance_to(5000);
  EXPECT_FALSE(program().running());
  EXPECT_EQ(program().close(), 0);
}

}  // namespace
}  // namespace tideloom::kit_tests
