#include <condition_variable>
#include <mutex>
#include <thread>

#include <tideloom/diagnostics.h>

#include "internal/stall_guard.h"
#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

// The guard's time, moved by the test: the watchdog's every wait is seen through,
// so each of its ticks runs before the clock moves on.
struct driven_clock {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t now = 0;
  std::uint64_t waiting_until = 0;
  bool waiting = false;

  // Moves the clock to `ms`, stopping at each wait's deadline until the watchdog waits again.
  void advance_to(std::uint64_t ms) {
    std::unique_lock lock{mutex};
    for (;;) {
      changed.wait(lock, [this] { return waiting; });
      if (waiting_until > ms) break;
      now = waiting_until;
      waiting = false;
      changed.notify_all();
    }
    now = ms;
  }
};

driven_clock the_clock;

std::uint64_t driven_now() {
  std::lock_guard lock{the_clock.mutex};
  return the_clock.now;
}

void driven_wait(std::uint64_t deadline, const std::atomic<bool>& stopping) {
  std::unique_lock lock{the_clock.mutex};
  the_clock.waiting_until = deadline;
  the_clock.waiting = true;
  the_clock.changed.notify_all();
  // The guard's stop is no event of this clock: it is looked at now and then.
  while (the_clock.now < deadline && !stopping.load()) {
    the_clock.changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  the_clock.waiting = false;
}

struct heard {
  task_view task;
  std::int64_t length;
  bool ended;
  std::size_t frames;
};
std::mutex reports_mutex;
std::vector<heard> reports;

void note(const stall& report) {
  std::lock_guard lock{reports_mutex};
  reports.push_back({report.task, report.length.count(), report.ended, report.frame_count});
}

std::vector<heard> reports_so_far() {
  std::lock_guard lock{reports_mutex};
  return reports;
}

// Moves the clock to `ms` a few milliseconds at a time, the test thread answering
// in its message loop between steps as an idle UI thread would.
void idle_until(std::uint64_t ms) {
  for (std::uint64_t step = driven_now(); step < ms; step += 5) {
    the_clock.advance_to(step);
    dispatch_queued();
  }
  the_clock.advance_to(ms);
  dispatch_queued();
}

struct stall_case {
  const char* name;
  bool inside_a_task;
};

}  // namespace

class stall_guard_test : public runtime_fixture {
 protected:
  void SetUp() override {
    use_stall_clock({driven_now, driven_wait});
    set_stall_handler(std::chrono::milliseconds(100), note);
  }
  void TearDown() override {
    set_stall_handler(std::chrono::milliseconds(0), nullptr);
    runtime_fixture::TearDown();
  }
};

// A stall of 200 ms past a threshold of 100: one report while it lasts, within
// 125 ms of its start, naming what ran; one more when it ends.
TEST_F(stall_guard_test, a_stall_is_reported_once_while_it_lasts_and_once_when_it_ends) {
  const stall_case cases[] = {{"inside a task", true}, {"in a window procedure", false}};
  std::uint64_t start = 0;
  for (const stall_case& each : cases) {
    SCOPED_TRACE(each.name);
    idle_until(start + 5);
    {
      std::lock_guard lock{reports_mutex};
      reports.clear();
    }
    gate stalled;
    gate released;
    std::vector<heard> while_stalled;
    std::thread driver{[&] {
      stalled.wait();
      the_clock.advance_to(start + 125);
      while_stalled = reports_so_far();
      the_clock.advance_to(start + 200);
      released.open();
    }};
    task_view stalled_task;
    const auto stall_here = [&] {
      stalled_task = this_task();
      stalled.open();
      released.wait();
    };
    if (each.inside_a_task) {
      spawn_root(0, 0, stall_here);
    } else {
      post_call(stall_here);
      dispatch_queued();
    }
    driver.join();
    idle_until(start + 250);
    ASSERT_EQ(while_stalled.size(), 1u);
    EXPECT_FALSE(while_stalled[0].ended);
    EXPECT_EQ(while_stalled[0].task, stalled_task);
    EXPECT_EQ(bool(stalled_task), each.inside_a_task);
    EXPECT_GE(while_stalled[0].length, 100);
// ThreadSanitizer holds a signal back until its thread calls into the C library,
// which a thread stalled in a futex wait never does in time.
#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
    EXPECT_GT(while_stalled[0].frames, 0u);
#endif
    const auto all = reports_so_far();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].ended);
    EXPECT_GE(all[1].length, 175);
    EXPECT_LE(all[1].length, 200);
    start += 1000;
  }
}

// The UI thread parked in a sleep, in blocking work and idle in its loop is never stalled.
TEST_F(stall_guard_test, waits_in_the_message_loop_are_never_reported) {
  gate door;
  spawn_root(0, 0, [&door] { run_blocking(door.work()); });
  spawn_root(0, 0, [] { sleep_for(std::chrono::milliseconds(1)); });
  idle_until(1000);
  release_and_settle(door);
  EXPECT_TRUE(reports_so_far().empty());
}
