#include <algorithm>
#include <atomic>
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

TEST_F(sleep_test, on_the_real_clock_no_sleep_ends_before_its_deadline) {
  // Begun together, so that each arms the waker for a different earliest deadline.
  // Measured on the deadlines' own clock, as Windows' tick count moves in 15.6 ms steps.
  const std::chrono::milliseconds lengths[] = {-5ms, 0ms, 1ms, 12ms, 35ms};
  const auto counter = [] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
  };
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<std::string> early;
  int ended = 0;
  for (const auto length : lengths) {
    task_options_t{0, 0, false}.spawn([&, length] {
      const LONGLONG begun = counter();
      sleep_for(length);
      const double slept_ms = static_cast<double>(counter() - begun) * 1000.0 /
                              static_cast<double>(frequency.QuadPart);
      if (slept_ms < static_cast<double>(length.count())) {
        early.push_back(std::to_string(length.count()) + " ms ended after " + std::to_string(slept_ms));
      }
      ++ended;
    });
  }
  pump_until([&] { return ended == static_cast<int>(std::size(lengths)); });
  EXPECT_EQ(early, std::vector<std::string>{});
}

TEST_F(sleep_test, a_hundred_thousand_sleepers_share_the_one_waker_thread) {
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
  // The deadline waker, started by the first sleep, serves all that follow.
  bool first_slept = false;
  task_options_t{0, 0, false}.spawn([&first_slept] {
    sleep_for(1ms);
    first_slept = true;
  });
  pump_until([&] { return first_slept; });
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
namespace {

// What the tasks of a script on the test clock noted, as "<virtual ms> <what>".
class clock_notes {
 public:
  void note(const std::string& what) {
    std::lock_guard lock{mutex_};
    seen_.push_back(std::to_string(tideloom::test_kit::now_ms()) + " " + what);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock{mutex_};
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// A root of no group, so that no claim marks another, that notes how its sleep ended.
task_handle spawn_sleeper(clock_notes& notes, std::string name, std::chrono::milliseconds length) {
  return task_options_t{0, 0, false}.spawn(
      [&notes, name, length] { notes.note(name + " " + sleep_and_say(length)); });
}

// Runs `script` on a UI thread of the test's own while the test's thread moves
// the virtual clock to `until`; a task still parked then stays parked, so that a
// sleeper that never wakes fails the test instead of hanging it.
std::vector<std::string> run_on_the_test_clock(const std::function<void(clock_notes&)>& script,
                                               std::uint64_t until = 2000) {
  tideloom::test_kit::use_test_clock();
  clock_notes notes;
  std::atomic<bool> give_up{false};
  std::thread ui([&] {
    script(notes);
    pump_until([&] { return all_ended() || give_up.load(); });
  });
  tideloom::test_kit::advance_to(until);
  give_up = true;
  PostMessageW(get_fiber_window(), WM_NULL, 0, 0);
  ui.join();
  EXPECT_EQ(tideloom::test_kit::next_deadline(), std::nullopt) << "no timer is left armed";
  return notes.seen();
}

struct clock_case {
  const char* name;
  void (*script)(clock_notes&);
  std::vector<std::string> expected;
};

void PrintTo(const clock_case& named, std::ostream* out) { *out << named.name; }

// How late a sleep ends: on the test clock exactly at its deadline, woken by the
// deadline waker after the sleeps of threads that end then; zero and negative
// lengths at the next message. Without a waker (no thread to be had) the
// scheduler window's timer stands in, with its 10 ms minimum.
const clock_case clock_cases[] = {
    {"zero_and_negative_lengths_end_at_the_next_message",
     [](clock_notes& notes) {
       spawn_sleeper(notes, "A", 0ms);
       spawn_sleeper(notes, "B", -5ms);
     },
     {"0 A slept", "0 B slept"}},
    {"zero_lets_what_was_queued_before_it_go_first",
     [](clock_notes& notes) {
       const task_handle sleeper = spawn_sleeper(notes, "S", std::chrono::hours{1});
       task_options_t{0, 0, false}.spawn([&notes, sleeper] {
         // Resumed by the timer's message, where a second zero sleep must not end.
         sleep_for(0ms);
         sleeper.cancel();
         sleep_for(0ms);
         notes.note("Y yielded");
       });
     },
     {"0 S cancel_t: requested", "0 Y yielded"}},
    {"a_sleep_ends_exactly_at_its_deadline",
     [](clock_notes& notes) {
       spawn_sleeper(notes, "1 ms", 1ms);
       spawn_sleeper(notes, "35 ms", 35ms);
       spawn_sleeper(notes, "100 ms", 100ms);
       spawn_sleeper(notes, "105 ms", 105ms);
     },
     {"1 1 ms slept", "35 35 ms slept", "100 100 ms slept", "105 105 ms slept"}},
    {"a_threads_sleep_that_ends_at_the_same_time_is_over_first",
     [](clock_notes& notes) {
       spawn_sleeper(notes, "S", 5ms);
       task_options_t{0, 0, false}.spawn([&notes] {
         run_blocking([] { Sleep(5); });
         notes.note("W resumed");
       });
     },
     {"5 W resumed", "5 S slept"}},
    {"without_a_thread_for_the_waker_the_timer_stands_in_until_one_starts",
     [](clock_notes& notes) {
       task_options_t{0, 0, false}.spawn([&notes] {
         tideloom::test_kit::fail_next_thread_starts(1);
         notes.note("A " + sleep_and_say(1ms));
         notes.note("B " + sleep_and_say(1ms));
       });
     },
     {"10 A slept", "11 B slept"}},
    {"a_lost_wake_up_is_posted_again_a_millisecond_on",
     [](clock_notes& notes) {
       task_options_t{0, 0, false}.spawn([&notes] {
         notes.note("A " + sleep_and_say(1ms));
         tideloom::test_kit::fail_next_posts(1);
         notes.note("B " + sleep_and_say(5ms));
       });
     },
     {"1 A slept", "7 B slept"}},
    {"the_earliest_sleeper_leaving_arms_the_timer_for_the_next",
     [](clock_notes& notes) {
       const task_handle first = spawn_sleeper(notes, "A", 100ms);
       spawn_sleeper(notes, "B", 105ms);
       // Resumed by the end of its work, not by the timer, which stays armed for A.
       task_options_t{0, 0, false}.spawn([first] {
         run_blocking([] { Sleep(50); });
         first.cancel();
       });
     },
     {"50 A cancel_t: requested", "105 B slept"}},
    {"a_lost_post_for_a_due_sleep_falls_back_on_the_waker_and_strands_nobody",
     [](clock_notes& notes) {
       task_options_t{0, 0, false}.spawn([&notes] {
         tideloom::test_kit::fail_next_posts(1);
         notes.note("A " + sleep_and_say(0ms));
       });
       spawn_sleeper(notes, "B", 30ms);
     },
     {"0 A slept", "30 B slept"}},
};

class sleep_length : public ::testing::TestWithParam<clock_case> {};

}  // namespace

TEST_P(sleep_length, on_the_test_clock) {
  EXPECT_EQ(run_on_the_test_clock(GetParam().script), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(sleep_on_the_test_clock, sleep_length, ::testing::ValuesIn(clock_cases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(sleep_on_the_test_clock, sleeps_end_at_their_deadlines_in_order_and_a_mark_ends_one_early) {
  const auto seen = run_on_the_test_clock([](clock_notes& notes) {
    spawn_sleeper(notes, "A", 30ms);
    spawn_sleeper(notes, "B", 20ms);
    spawn_sleeper(notes, "C", 20ms);
    task_options_t{0, 0, false}.spawn([&notes] {
      run_blocking([] { Sleep(20); });
      notes.note("work ended");
    });
    const task_handle long_sleeper = spawn_sleeper(notes, "D", 1000ms);
    task_options_t{0, 0, false}.spawn([&notes, long_sleeper] {
      sleep_for(100ms);
      notes.note("E cancels D");
      long_sleeper.cancel();
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"20 work ended", "20 B slept", "20 C slept",
                                            "30 A slept", "100 E cancels D",
                                            "100 D cancel_t: requested"}));
}
#endif

#ifndef _WIN32
TEST(sleep_on_the_test_clock, the_two_posts_of_ended_work_land_together_however_the_threads_run) {
  // Ended work posts its task's resume and then a scheduling pass; the resumed
  // task cancels a sleeper, whose resume must not slip in between the two.
  constexpr int rounds = 1000;
  std::atomic<bool> loaded{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&] {
      while (loaded.load(std::memory_order_relaxed)) {
      }
    });
  }
  std::vector<std::string> transcripts;
  run_on_the_test_clock(
      [&](clock_notes&) {
        for (int round = 0; round < rounds; ++round) {
          clock_notes notes;
          const task_handle sleeper = spawn_sleeper(notes, "S", std::chrono::hours{1});
          task_options_t{0, 0, false}.spawn([&notes, sleeper] {
            run_blocking([] { Sleep(20); });
            notes.note("W cancels S");
            sleeper.cancel();
          });
          // Its join ends at the pass that the work's end posts.
          task_options_t{0, 0, false}.spawn([&notes] {
            task_options_t{}.spawn([] { sleep_for(2ms); });
            join();
            notes.note("J joined");
          });
          pump_until(all_ended);
          std::string transcript;
          for (const std::string& line : notes.seen()) transcript += line.substr(line.find(' ')) + ";";
          transcripts.push_back(transcript);
        }
      },
      std::uint64_t{1} << 40);
  loaded = false;
  for (std::thread& thread : load) thread.join();
  ASSERT_EQ(transcripts.size(), static_cast<std::size_t>(rounds));
  const auto differing = std::count_if(transcripts.begin(), transcripts.end(),
                                       [&](const std::string& t) { return t != transcripts.front(); });
  EXPECT_EQ(differing, 0) << "of " << rounds << " rounds; the first: " << transcripts.front();
}
#endif
