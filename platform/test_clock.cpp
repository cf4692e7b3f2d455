#include "test_clock.h"

#if TIDELOOM_TEST_HOOKS

#include <atomic>
#include <map>
#include <stdexcept>
#include <utility>

#include "testing.h"
#include "thread_state.h"

namespace tideloom::platform {
namespace {

// Guarded by state_mutex(), except for the flag Sleep reads on its way in.
struct virtual_clock {
  std::atomic<bool> in_use{false};
  std::uint64_t now = 0;
  // Keyed by (deadline, order of falling asleep): sleepers that share a deadline
  // wake one at a time in that order, so a timeline repeats exactly.
  std::uint64_t next_order = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, thread_state*> sleepers;
};

virtual_clock& virtual_time() {
  static auto& instance = *new virtual_clock;
  return instance;
}

}  // namespace

bool test_clock_in_use() noexcept { return virtual_time().in_use.load(std::memory_order_acquire); }

void sleep_on_test_clock(DWORD milliseconds) {
  if (milliseconds == 0) return;
  thread_state& self = this_thread_state();
  std::unique_lock lock(state_mutex());
  auto& c = virtual_time();
  c.sleepers.emplace(std::pair{c.now + milliseconds, c.next_order++}, &self);
  fall_asleep_on_clock(self);
  note_settling();
  self.wake.wait(lock, [&self] { return !self.asleep_on_clock; });
}

}  // namespace tideloom::platform

namespace tideloom::testing {

using platform::virtual_time;
using platform::state_mutex;

void use_test_clock() {
  std::lock_guard lock(state_mutex());
  if (!virtual_time().in_use.load()) {
    virtual_time().now = 0;
    virtual_time().in_use.store(true, std::memory_order_release);
  }
}

std::uint64_t now_ms() {
  std::lock_guard lock(state_mutex());
  return virtual_time().now;
}

std::optional<std::uint64_t> next_deadline() {
  std::lock_guard lock(state_mutex());
  if (virtual_time().sleepers.empty()) return std::nullopt;
  return virtual_time().sleepers.begin()->first.first;
}

void wait_until_quiescent() {
  const platform::thread_state* caller = platform::this_thread_state_if_any();
  std::unique_lock lock(state_mutex());
  platform::wait_for_quiescence(lock, caller);
}

void advance_to(std::uint64_t ms) {
  const platform::thread_state* caller = platform::this_thread_state_if_any();
  std::unique_lock lock(state_mutex());
  auto& c = virtual_time();
  if (!c.in_use.load()) throw std::logic_error("advance_to needs use_test_clock() first");
  if (ms < c.now) throw std::invalid_argument("advance_to: that time lies in the past");
  platform::wait_for_quiescence(lock, caller);
  while (!c.sleepers.empty() && c.sleepers.begin()->first.first <= ms) {
    auto due = c.sleepers.extract(c.sleepers.begin());
    c.now = due.key().first;
    // Cleared here, not by the sleeper, so the process counts as busy before it runs.
    platform::wake_from_clock(*due.mapped());
    due.mapped()->wake.notify_one();
    platform::wait_for_quiescence(lock, caller);
  }
  c.now = ms;
}

}  // namespace tideloom::testing

#endif
