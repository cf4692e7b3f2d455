/*
 * Exercises waits on events that end by a set, a timeout or a cancellation, and waits refused
 * where the caller cannot park. Roots run until they park in a wait; the test then sets the event,
 * from its own or another thread, and dispatches queued calls so that the waiter resumes. An event
 * stays set until it is reset, so tests that reuse one across cases reset it in between. The last
 * test uses a test clock, with the pumping done on a second thread while the main thread advances
 * time.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <tideloom/event.h>

#include "runtime_fixture.h"

#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;
using namespace std::chrono_literals;

namespace {

// What a waiter met: the index of the event that ended its wait, or cancel_t.
std::string wait_and_say(std::initializer_list<event*> events) {
  // Catching cancel_t here lets the body go on and end normally, and gives both outcomes as text
  // to compare.
  try {
    return "woke by " + std::to_string(wait_any(events));
  } catch (const cancel_t&) {
    return "cancel_t";
  }
}

// Sets `target` from a thread of its own, and waits for that thread.
void set_from_a_thread(event& target) {
  std::thread setter([&target] { target.set(); });
  // After the join the set has been made, but a parked waiter resumes only when its own thread
  // dispatches.
  setter.join();
}

}  // namespace

class event_test : public runtime_fixture {};

TEST_F(event_test, a_set_from_a_background_thread_before_during_or_after_the_wait) {
  event first;
  event second;
  const struct {
    const char* name;
    std::function<void()> before_wait;
    std::function<void()> while_waiting;
    std::string met;
  } cases[] = {
      {"before: the wait returns at once", [&] { set_from_a_thread(first); }, [] {}, "woke by 0"},
      {"during: the posted resume wakes it", [] {}, [&] { set_from_a_thread(second); }, "woke by 1"},
      {"both set: the lowest index", [&] {
         first.set();
         second.set();
       },
       [] {}, "woke by 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first.reset();
    second.reset();
    c.before_wait();
    std::string met;
    // The body runs up to its wait within this call, so while_waiting meets a parked task unless
    // before_wait had already set an event.
    spawn_root(0, 0, [&] { met = wait_and_say({&first, &second}); });
    c.while_waiting();
    pump_until_all_ended();
    EXPECT_EQ(met, c.met);
  }
}

TEST_F(event_test, a_set_after_a_wait_ended_leaves_the_task_in_its_next_wait) {
  event late;
  event next;
  std::string met;
  bool timed_out = false;
  spawn_root(0, 0, [&] {
    // A zero timeout on an unset event gives false, so timed_out turns true and the task moves on
    // to wait for `next`.
    timed_out = !late.wait_for(0ms);
    met = wait_and_say({&next});
  });
  dispatch_queued_until([&] { return timed_out; });
  EXPECT_TRUE(timed_out);
  set_from_a_thread(late);
  // Gives a stray resume the chance to run; without it an empty `met` would prove nothing.
  dispatch_queued();
  EXPECT_TRUE(met.empty()) << "the late set resumed a task that had left its wait";
  next.set();
  pump_until_all_ended();
  EXPECT_EQ(met, "woke by 0");
  EXPECT_TRUE(late.is_set()) << "a set with no waiter is kept";
}

TEST_F(event_test, a_set_resumes_every_waiter_and_a_reset_makes_the_next_wait_park) {
  event door;
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    // With groups 0 the three roots can wait side by side; in a shared group a newer root's claim
    // would cancel the older one, as the next test shows.
    spawn_root(0, 0, [&] {
      door.wait();
      ++woken;
    });
  }
  EXPECT_EQ(woken, 0);
  door.set();
  pump_until_all_ended();
  EXPECT_EQ(woken, 3);
  door.reset();
  spawn_root(0, 0, [&] {
    door.wait();
    ++woken;
  });
  dispatch_queued();
  EXPECT_EQ(woken, 3) << "the reset event parks its waiter";
  door.set();
  pump_until_all_ended();
  EXPECT_EQ(woken, 4);
}

TEST_F(event_test, a_mark_wakes_a_waiter_and_its_claim_cancels_an_older_waiter_of_its_group) {
  event never;
  const struct {
    const char* name;
    std::function<void(const task_handle&)> mark;
  } cases[] = {
      {"a handle's cancel", [](const task_handle& handle) { EXPECT_TRUE(handle.cancel()); }},
      {"the claim of a newer waiter of another tree in the group",
       [&never](const task_handle&) { spawn_root(1, 0, [&never] { wait_and_say({&never}); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string met;
    const task_handle waiter = task_options_t{1, 0, false}.spawn([&] { met = wait_and_say({&never}); });
    c.mark(waiter);
    dispatch_queued();
    EXPECT_EQ(met, "cancel_t");
    // Lets the newer waiter of the second case end. The event then stays set, so it must be reset
    // or the next case's waiter would not park.
    never.set();
    pump_until_all_ended();
    never.reset();
  }
}

TEST_F(event_test, off_a_fiber_and_for_a_synchronous_task_a_wait_is_a_logic_error) {
  event never;
  EXPECT_THROW(never.wait(), std::logic_error);
  bool refused = false;
  // The trailing `true` makes the task synchronous: its body has ended when spawn_root returns, so
  // `refused` is read without pumping.
  spawn_root(0, 0, [&] {
    try {
      never.wait();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }, true);
  EXPECT_TRUE(refused);
  spawn_root(0, 0, [&] { EXPECT_THROW(wait_any({}), std::invalid_argument); });
}

#ifndef _WIN32
TEST(event_on_the_test_clock, a_wait_for_ends_at_the_set_or_at_its_deadline) {
  tideloom::test_kit::use_test_clock();
  const struct {
    const char* name;
    std::optional<DWORD> set_after;
    std::string met;
  } cases[] = {
      {"set at 2 s by a background thread", 2000, "set at 2000"},
      {"never set", std::nullopt, "timed out at 5000"},
  };
  std::vector<std::string> seen;
  std::thread ui([&] {
    for (const auto& c : cases) {
      event signal;
      // The clock runs on from case to case, so times are taken from each case's start: a wait
      // begun at 2000 that times out at 7000 reads 5000.
      const std::uint64_t start = tideloom::test_kit::now_ms();
      spawn_root(0, 0, [&] {
        const bool set = signal.wait_for(5s);
        seen.push_back((set ? "set at " : "timed out at ") +
                       std::to_string(tideloom::test_kit::now_ms() - start));
      });
      // The runtime's own background thread, which the test clock knows to wait for.
      if (c.set_after) {
        spawn_root(0, 0, [&signal, after = *c.set_after] {
          run_blocking([&signal, after] {
            Sleep(after);
            signal.set();
          });
        });
      }
      // `signal` is local to this iteration and both tasks refer to it, so they must have ended
      // before it is destroyed.
      pump_until(all_ended);
    }
  });
  // The cases use up 2000 + 5000 = 7000 ms of test time, well short of this.
  tideloom::test_kit::advance_to(100'000);
  ui.join();
  // Stops the test on a wrong count, since the loop below indexes `seen` by case.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i], cases[i].met) << cases[i].name;
}
#endif
