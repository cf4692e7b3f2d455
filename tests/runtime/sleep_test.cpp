#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime_fixture.h"

#ifdef _WIN32
#include <tlhelp32.h>

#include "internal/wine_fiber_limit.h"
#else
#include "testing.h"
#endif

using namespace runtime_test;
using namespace std::chrono_literals;

namespace {

// How many threads the process runs now.
std::size_t threads_in_process() {
#ifdef _WIN32
  HANDLE const snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::size_t count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  const std::filesystem::directory_iterator tasks{"/proc/self/task"};
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
#endif
}

// What a sleeper met: cancel_t with its cause, or the end of its sleep.
std::string sleep_and_say(std::chrono::milliseconds length) {
  try {
    sleep_for(length);
    return "slept";
  } catch (const cancel_t& cancel) {
    return std::string("cancel_t: ") + (cancel.reason().cause == cancel_cause::claim ? "claim"
                                        : cancel.reason().cause == cancel_cause::requested
                                            ? "requested"
                                            : "other");
  }
}

}  // namespace

class sleep_test : public runtime_fixture {};

TEST_F(sleep_test, a_mark_wakes_a_sleeper_at_the_next_message_long_before_its_deadline) {
  const struct {
    const char* name;
    std::function<void(const task_handle&)> mark;
    std::string met;
  } cases[] = {
      {"a handle's cancel", [](const task_handle& handle) { EXPECT_TRUE(handle.cancel()); },
       "cancel_t: requested"},
      {"a claim from outside any task", [](const task_handle&) { EXPECT_TRUE(preempt(1, 0)); },
       "cancel_t: claim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string met;
    const task_handle sleeper =
        task_options_t{1, 0, false}.spawn([&] { met = sleep_and_say(std::chrono::hours{1}); });
    EXPECT_TRUE(met.empty()) << "the sleep parked the task";
    c.mark(sleeper);
    pump_until_all_ended();
    EXPECT_EQ(met, c.met);
  }
}

TEST_F(sleep_test, sleepers_of_other_trees_in_a_group_cancel_the_older_ones_and_of_one_tree_do_not) {
  std::string older;
  const task_handle first =
      task_options_t{1, 0, false}.spawn([&] { older = sleep_and_say(std::chrono::hours{1}); });
  std::string parent_met;
  std::string child_met;
  const task_handle second = task_options_t{1, 0, false}.spawn([&] {
    task_options_t{}.spawn([&] { child_met = sleep_and_say(std::chrono::hours{1}); });
    parent_met = sleep_and_say(std::chrono::hours{1});
  });
  dispatch_queued();
  EXPECT_EQ(older, "cancel_t: claim");
  EXPECT_TRUE(parent_met.empty() && child_met.empty()) << "one tree's sleepers still sleep";
  EXPECT_TRUE(second.cancel());
  pump_until_all_ended();
  EXPECT_EQ(parent_met, "cancel_t: requested");
  EXPECT_EQ(child_met, "cancel_t: requested");
  EXPECT_FALSE(first.running());
}

TEST_F(sleep_test, a_scheduling_pass_goes_on_while_a_task_sleeps) {
  // Of no group, so that neither tree's claims touch the other.
  std::string sleeper_met;
  const task_handle sleeper =
      task_options_t{0, 0, false}.spawn([&] { sleeper_met = sleep_and_say(std::chrono::hours{1}); });
  bool joined = false;
  spawn_root(0, 0, [&] {
    task_options_t{}.spawn([] {});
    join();
    joined = true;
  });
  dispatch_queued_until([&] { return joined; });
  EXPECT_TRUE(joined) << "the pass resumed a joined chain while the sleeper slept";
  EXPECT_TRUE(sleeper_met.empty());
  EXPECT_TRUE(sleeper.cancel());
  pump_until_all_ended();
}

TEST_F(sleep_test, off_a_fiber_and_for_a_synchronous_task_it_sleeps_inline_and_a_refused_claim_parks_nothing) {
  sleep_for(0ms);
  std::string synchronous_met;
  spawn_root(1, 0, [&] { synchronous_met = sleep_and_say(1ms); }, true);
  EXPECT_EQ(synchronous_met, "slept");
  gate door;
  hold_group_1_at_priority(door, 1);
  cancel_reason refused;
  spawn_root(1, 0, [&] {
    try {
      sleep_for(std::chrono::hours{1});
    } catch (const cancel_t& cancel) {
      refused = cancel.reason();
    }
  });
  EXPECT_EQ(refused.cause, cancel_cause::refused);
  EXPECT_EQ(refused.priority, 1);
  release_and_settle(door);
}

TEST_F(sleep_test, a_hundred_thousand_sleepers_add_no_thread) {
  // Roots of no group, so that no sleeper's claim marks another. Under Wine the
  // kernel's mapping limit may bound the fibers first; then as many as it allows.
  // ThreadSanitizer counts each fiber as a thread, and stops at 8,128 of them.
#ifdef _WIN32
  const int sleepers = static_cast<int>(std::min<std::size_t>(100'000, wine_fiber_limit()));
#elif defined(__SANITIZE_THREAD__)
  constexpr int sleepers = 4'000;
#else
  constexpr int sleepers = 100'000;
#endif
  const std::size_t threads_before = threads_in_process();
  std::vector<task_handle> handles;
  handles.reserve(static_cast<std::size_t>(sleepers));
  int woken = 0;
  for (int i = 0; i < sleepers; ++i) {
    handles.push_back(task_options_t{0, 0, false}.spawn([i, &woken] {
      if (sleep_and_say(std::chrono::hours{1} + std::chrono::milliseconds{i % 1000}) != "slept") {
        ++woken;
      }
    }));
  }
  EXPECT_EQ(records_in_use(), static_cast<std::size_t>(sleepers));
  EXPECT_EQ(threads_in_process(), threads_before);
  for (const task_handle& handle : handles) EXPECT_TRUE(handle.cancel());
  // Counted by the tasks themselves: asking the registry after each message would
  // cost what the registry holds.
  pump_until([&] { return woken == sleepers; });
}

#ifndef _WIN32
// The UI thread is one of the test's own, so that the test thread can move the
// virtual clock while it runs the tasks; the fixture's tear-down, which pumps
// on the test thread, does not apply.
TEST(sleep_on_the_test_clock, sleeps_end_at_their_deadlines_in_order_and_a_mark_ends_one_early) {
  tideloom::test_kit::use_test_clock();
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock{seen_mutex};
    seen.push_back(std::to_string(tideloom::test_kit::now_ms()) + " " + what);
  };
  std::thread ui([&] {
    // Roots of no group, so that no claim marks another.
    const auto spawn_sleeper = [&](std::string name, std::chrono::milliseconds length) {
      return task_options_t{0, 0, false}.spawn(
          [=] { note(name + " " + sleep_and_say(length)); });
    };
    spawn_sleeper("A", 30ms);
    spawn_sleeper("B", 20ms);
    spawn_sleeper("C", 20ms);
    task_options_t{0, 0, false}.spawn([&] {
      run_blocking([] { Sleep(20); });
      note("work ended");
    });
    const task_handle long_sleeper = spawn_sleeper("D", 1000ms);
    task_options_t{0, 0, false}.spawn([&] {
      sleep_for(100ms);
      note("E cancels D");
      long_sleeper.cancel();
    });
    pump_until(all_ended);
  });
  tideloom::test_kit::advance_to(2000);
  ui.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"20 work ended", "20 B slept", "20 C slept",
                                            "30 A slept", "100 E cancels D",
                                            "100 D cancel_t: requested"}));
}
#endif
