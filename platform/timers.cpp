#include "timers.h"

#include <time.h>

#include <algorithm>

#include "out_of_memory.h"
#include "test_clock.h"
#include "thread_state.h"
#include "window_table.h"

namespace tideloom::platform {
namespace {

// Win32's bounds on a timer's period, which it applies without failing.
constexpr std::uint64_t shortest_period_ms = 10;
constexpr std::uint64_t longest_period_ms = 0x7FFFFFFF;

std::uint64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// Guarded by state_mutex(), like the timers themselves.
std::uint64_t next_order = 0;

#if TIDELOOM_TEST_HOOKS
// Every armed timer's due time, so that the test clock finds the earliest at
// once. Made by the first arming, so that looking never allocates.
std::multiset<std::uint64_t>* armed_dues = nullptr;

std::multiset<std::uint64_t>& all_dues() { return *armed_dues; }
#endif

// Timers at or before this time are due.
std::uint64_t due_through() {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) return virtual_timers_through();
#endif
  return monotonic_ms();
}

// Both bounds at 0 mean no message filter; otherwise WM_TIMER itself must lie in the range, so a
// filter for keyboard messages alone holds timers back.
bool passes_filter(const thread_state& state, const due_timer& timer) {
  const bool any_window = state.filter_window == nullptr;
  const bool any_message = state.filter_first == 0 && state.filter_last == 0;
  return (any_window || timer.identity.first == key_of(state.filter_window)) &&
         (any_message || (WM_TIMER >= state.filter_first && WM_TIMER <= state.filter_last));
}

// Moves a timer to a new due time and place among those due with it; allocates nothing.
void move_due(thread_timers& timers, armed_timer& timer, const timer_identity& identity,
              std::uint64_t due, std::uint64_t order) {
  auto entry = timers.by_due.extract(due_timer{timer.due, timer.order, identity});
#if TIDELOOM_TEST_HOOKS
  auto global = all_dues().extract(all_dues().find(timer.due));
  global.value() = due;
  all_dues().insert(std::move(global));
#endif
  timer.due = due;
  timer.order = order;
  entry.value().due = due;
  entry.value().order = order;
  timers.by_due.insert(std::move(entry));
}

void forget(thread_timers& timers, std::map<timer_identity, armed_timer>::iterator at) {
  timers.by_due.erase(due_timer{at->second.due, at->second.order, at->first});
#if TIDELOOM_TEST_HOOKS
  // Erasing by iterator removes one entry; erasing by value would drop every timer due at that
  // millisecond, those of other threads included.
  all_dues().erase(all_dues().find(at->second.due));
#endif
  timers.armed.erase(at);
}

}  // namespace

std::uint64_t timer_clock_now() {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) return virtual_now();
#endif
  return monotonic_ms();
}

void arm_timer(thread_state& owner, HWND window, UINT_PTR id, std::uint64_t period) {
  thread_timers& timers = owner.timers;
  const timer_identity identity{key_of(window), id};
#if TIDELOOM_TEST_HOOKS
  if (armed_dues == nullptr) armed_dues = new std::multiset<std::uint64_t>;
#endif
  period = std::clamp(period, shortest_period_ms, longest_period_ms);
  const std::uint64_t due = timer_clock_now() + period;
  if (const auto existing = timers.armed.find(identity); existing != timers.armed.end()) {
    // As on Windows, a timer armed again takes its place among those due with it
    // as if armed for the first time.
    existing->second.period = period;
    move_due(timers, existing->second, identity, due, next_order++);
    return;
  }
  const auto at = timers.armed.try_emplace(identity, armed_timer{period, due, next_order}).first;
  try {
    timers.by_due.insert(due_timer{due, next_order, identity});
#if TIDELOOM_TEST_HOOKS
    try {
      all_dues().insert(due);
    } catch (...) {
      timers.by_due.erase(due_timer{due, next_order, identity});
      throw;
    }
#endif
  } catch (...) {
    timers.armed.erase(at);
    throw;
  }
  ++next_order;
}

bool end_timer(thread_state& owner, HWND window, UINT_PTR id) {
  const auto found = owner.timers.armed.find(timer_identity{key_of(window), id});
  if (found == owner.timers.armed.end()) return false;
  forget(owner.timers, found);
  return true;
}

void end_window_timers(thread_state& owner, HWND window) {
  auto& armed = owner.timers.armed;
  // Id 0 is the smallest, so this finds the window's first timer; the loop steps past each entry
  // before forget erases it.
  auto at = armed.lower_bound(timer_identity{key_of(window), 0});
  while (at != armed.end() && at->first.first == key_of(window)) forget(owner.timers, at++);
}

void end_all_timers(thread_state& owner) {
  while (!owner.timers.armed.empty()) forget(owner.timers, owner.timers.armed.begin());
}

bool has_due_timer(const thread_state& state) {
  const std::uint64_t through = due_through();
  for (const due_timer& timer : state.timers.by_due) {
    if (timer.due > through) return false;
    if (passes_filter(state, timer)) return true;
  }
  return false;
}

std::optional<MSG> take_due_timer(thread_state& state) {
  const std::uint64_t through = due_through();
  for (const due_timer& timer : state.timers.by_due) {
    if (timer.due > through) return std::nullopt;
    if (!passes_filter(state, timer)) continue;
    const timer_identity identity = timer.identity;
    armed_timer& armed = state.timers.armed.at(identity);
    // The first due time after now in the timer's own rhythm: periods the loop
    // missed are dropped, not delivered later.
    const std::uint64_t now = std::max(timer_clock_now(), armed.due);
    const std::uint64_t missed = (now - armed.due) / armed.period;
    move_due(state.timers, armed, identity, armed.due + (missed + 1) * armed.period, armed.order);
    return MSG{reinterpret_cast<HWND>(identity.first), WM_TIMER, identity.second, 0,
               static_cast<DWORD>(now), {0, 0}};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> next_timer_due(const thread_state& state) {
  for (const due_timer& timer : state.timers.by_due) {
    if (passes_filter(state, timer)) return timer.due;
  }
  return std::nullopt;
}

#if TIDELOOM_TEST_HOOKS
std::optional<std::uint64_t> earliest_timer_due_after(std::uint64_t ms) {
  if (armed_dues == nullptr) return std::nullopt;
  // Strictly later: with dues 100, 100 and 250, asking after 100 gives 250.
  const auto found = all_dues().upper_bound(ms);
  if (found == all_dues().end()) return std::nullopt;
  return *found;
}
#endif

}  // namespace tideloom::platform

using namespace tideloom::platform;

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  if (procedure != nullptr) return 0;
  const std::shared_ptr<thread_state> owner = window_owner(window);
  if (!owner || owner.get() != this_thread_state_if_any()) return 0;
  return out_of_memory_as(UINT_PTR{0}, [&] {
    std::lock_guard lock(state_mutex());
    arm_timer(*owner, window, id, elapse);
    // A window's timer is known by its id, which Wine returns; 0 would read as failure.
    return id != 0 ? id : UINT_PTR{1};
  });
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  thread_state* const self = this_thread_state_if_any();
  if (self == nullptr) return FALSE;
  std::lock_guard lock(state_mutex());
  return end_timer(*self, window, id) ? TRUE : FALSE;
}

ULONGLONG GetTickCount64() {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) {
    // virtual_now() needs the lock. Code already holding it must use timer_clock_now() instead, as
    // this call would wait for itself.
    std::lock_guard lock(state_mutex());
    return virtual_now();
  }
#endif
  return monotonic_ms();
}
