#include "test_clock.h"

#if TIDELOOM_TEST_HOOKS

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <compare>
#include <map>
#include <optional>
#include <stdexcept>

#include "testing.h"
#include "thread_state.h"
#include "timers.h"
#include "waitable_timers.h"

namespace tideloom::platform {
namespace {

// Where a sleep stands among those that share its end: every sleep that began
// at an earlier virtual moment first, then by the start of its thread. Both are
// fixed by the order of events, never by which thread reached Sleep first.
struct sleep_place {
  std::uint64_t deadline;
  // Virtual moments move on with time and with each sleeper woken; a sleeper
  // runs alone until the process settles, so what it starts shares its moment.
  std::uint64_t moment;
  std::uint64_t birth;
  auto operator<=>(const sleep_place&) const = default;
};

// Read on the way into Sleep and GetMessageW, so it must need no allocation.
constinit std::atomic<bool> clock_in_use{false};

// Guarded by state_mutex().
struct virtual_clock {
  std::uint64_t now = 0;
  std::uint64_t timers_through = 0;
  std::uint64_t moment = 0;
  // Where the running advance_to stops.
  std::uint64_t target = 0;
  std::map<sleep_place, thread_state*> sleepers;
};

virtual_clock& virtual_time() {
  static auto& instance = *new virtual_clock;
  return instance;
}

// The next time at which a sleep ends or a timer, waited for or a window's, falls due.
std::optional<std::uint64_t> next_event(const virtual_clock& c) {
  std::optional<std::uint64_t> next = earliest_timer_due_after(c.timers_through);
  const auto take_earlier = [&next](std::optional<std::uint64_t> time) {
    if (time && (!next || *time < *next)) next = time;
  };
  if (!c.sleepers.empty()) take_earlier(c.sleepers.begin()->first.deadline);
  // A timer that fell due by a call, now or before, is waited for now.
  if (const auto due = earliest_waited_timer_due()) take_earlier(std::max(*due, c.now));
  return next;
}

void move_time(virtual_clock& c, std::uint64_t ms) {
  if (ms == c.now) return;
  c.now = ms;
  ++c.moment;
}

// Wakes the first sleeper whose sleep ends at the next event up to the target,
// or, when no sleep ends then, the first waiter on a waitable timer due then, or
// failing both lets the windows' timers due then fire; false when nothing
// is left to do before the target. Runs with the process settled, under
// state_mutex(), on whichever thread settled it.
bool hand_on_the_clock() {
  auto& c = virtual_time();
  const auto next = next_event(c);
  if (!next || *next > c.target) return false;
  move_time(c, *next);
  ++c.moment;
  if (!c.sleepers.empty() && c.sleepers.begin()->first.deadline == c.now) {
    thread_state& sleeper = *c.sleepers.extract(c.sleepers.begin()).mapped();
    // Cleared here, not by the sleeper, so the process counts as busy before it runs.
    wake_from_clock(sleeper);
    sleeper.signal.signal_on_unlock();
  } else if (!release_due_timer_waiter(c.now)) {
    // Only once every sleep that ends now is over, so their resumes come first.
    c.timers_through = c.now;
    rouse_waiting_threads();
  }
  return true;
}

// Wakes the first waiter on a timer that has fallen due by now, once the sleeps
// that end by now are over; false when there is none. The step of a wait that
// leaves the time as it is. Runs with the process settled, under state_mutex().
bool hand_on_fallen_timers() {
  auto& c = virtual_time();
  if (!c.sleepers.empty() && c.sleepers.begin()->first.deadline <= c.now) return false;
  if (!release_due_timer_waiter(c.now)) return false;
  ++c.moment;
  return true;
}

// Under the test clock thousands of threads may sleep at once, each on a futex of
// its own, and the kernel's hash of a process's private futexes is sized by its
// CPUs: every wake-up would walk chains of hundreds of sleepers. The shared hash
// is sized by the machine. Kernels without the choice keep what they have.
void use_the_shared_futex_hash() {
  constexpr int futex_hash = 78;
  constexpr unsigned long set_slots = 1;
  constexpr unsigned long shared_hash = 0;
  prctl(futex_hash, set_slots, shared_hash, 0UL, 0UL);
}

}  // namespace

bool test_clock_in_use() noexcept { return clock_in_use.load(std::memory_order_acquire); }

std::uint64_t virtual_now() { return virtual_time().now; }

std::uint64_t virtual_timers_through() { return virtual_time().timers_through; }

void sleep_on_test_clock(DWORD milliseconds) {
  if (milliseconds == 0) return;
  thread_state& self = this_thread_state();
  std::unique_lock lock(state_mutex());
  auto& c = virtual_time();
  c.sleepers.emplace(sleep_place{c.now + milliseconds, c.moment, self.birth}, &self);
  stay_asleep_on_clock(lock, self);
}

void stay_asleep_on_clock(std::unique_lock<state_lock>& lock, thread_state& self) {
  fall_asleep_on_clock(self);
  // May wake this very sleeper, when an advance in progress reaches its end.
  note_settling();
  while (self.asleep_on_clock) {
    const std::uint32_t seen = self.signal.current();
    lock.unlock();
    self.signal.wait(seen);
    lock.lock();
  }
}

}  // namespace tideloom::platform

namespace tideloom::test_kit {

using platform::state_mutex;
using platform::virtual_time;

void use_test_clock() {
  std::lock_guard lock(state_mutex());
  if (!platform::clock_in_use.load()) {
    platform::use_the_shared_futex_hash();
    virtual_time().now = 0;
    virtual_time().timers_through = 0;
    platform::clock_in_use.store(true, std::memory_order_release);
  }
}

std::uint64_t now_ms() {
  std::lock_guard lock(state_mutex());
  return virtual_time().now;
}

std::optional<std::uint64_t> next_deadline() {
  std::lock_guard lock(state_mutex());
  return platform::next_event(virtual_time());
}

void wait_until_quiescent() {
  const platform::thread_state* caller = platform::this_thread_state_if_any();
  std::unique_lock lock(state_mutex());
  platform::wait_for_quiescence(lock, caller, platform::hand_on_fallen_timers);
}

void advance_to(std::uint64_t ms) {
  const platform::thread_state* caller = platform::this_thread_state_if_any();
  std::unique_lock lock(state_mutex());
  auto& c = virtual_time();
  if (!platform::clock_in_use.load()) {
    throw std::logic_error("advance_to needs use_test_clock() first");
  }
  if (ms < c.now) throw std::invalid_argument("advance_to: that time lies in the past");
  c.target = ms;
  platform::wait_for_quiescence(lock, caller, platform::hand_on_the_clock);
  platform::move_time(c, ms);
  c.timers_through = ms;
}

}  // namespace tideloom::test_kit

#endif
