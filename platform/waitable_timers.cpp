#include "waitable_timers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "out_of_memory.h"
#include "performance_counter.h"
#include "test_clock.h"
#include "thread_state.h"
#include "win32_layer.h"

namespace tideloom::platform {
namespace {

// Guarded by state_mutex(), so that the test clock sees a timer and its waiters
// change together.
struct waitable_timer {
  // Set and not yet fallen due ...
  bool set = false;
  // ... at this count of the performance counter.
  std::uint64_t due = 0;
  // Fell due and no wait has taken it yet.
  bool signalled = false;
  std::vector<thread_state*> waiters;
};

// Immortal, as a waiter may still hold a timer while the process exits.
struct timer_registry {
  handle_table<std::shared_ptr<waitable_timer>> table{handle_tag::waitable_timer};
  // The timers with a waiter, for the test clock to look at; a handful.
  std::vector<waitable_timer*> waited;
};

timer_registry& timers() {
  static auto& instance = *new timer_registry;
  return instance;
}

std::shared_ptr<waitable_timer> find_timer(HANDLE handle) {
  const auto* found = timers().table.find(reinterpret_cast<std::uintptr_t>(handle));
  return found ? *found : nullptr;
}

void fall_due_if_time(waitable_timer& timer) {
  if (timer.set && counter_now() >= timer.due) {
    timer.set = false;
    timer.signalled = true;
  }
}

bool take_signal(waitable_timer& timer) {
  fall_due_if_time(timer);
  return std::exchange(timer.signalled, false);
}

// Registers `self` as a waiter; may throw std::bad_alloc with nothing changed.
void begin_waiting(waitable_timer& timer, thread_state& self) {
  auto& waited = timers().waited;
  timer.waiters.reserve(timer.waiters.size() + 1);
  if (timer.waiters.empty()) waited.push_back(&timer);
  timer.waiters.push_back(&self);
}

void end_waiting(waitable_timer& timer, thread_state& self) {
  timer.waiters.erase(std::find(timer.waiters.begin(), timer.waiters.end(), &self));
  if (!timer.waiters.empty()) return;
  auto& waited = timers().waited;
  waited.erase(std::find(waited.begin(), waited.end(), &timer));
}

#if TIDELOOM_TEST_HOOKS
std::uint64_t due_in_virtual_ms(const waitable_timer& timer) {
  return (timer.due + counts_per_virtual_ms - 1) / counts_per_virtual_ms;
}

// Set, or fallen due without a wait having taken it: either way its waiter is the clock's to wake.
bool pending(const waitable_timer& timer) { return timer.set || timer.signalled; }

thread_state* first_asleep(const waitable_timer& timer) {
  const auto found = std::find_if(timer.waiters.begin(), timer.waiters.end(),
                                  [](const thread_state* w) { return w->asleep_on_clock; });
  return found == timer.waiters.end() ? nullptr : *found;
}

#endif

// The timer changed: its waiters look again. Requires state_mutex().
void tell_waiters(waitable_timer& timer) {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) {
    // A waiter woken here would run beside the caller, and its posts would race the
    // caller's in real time: the clock wakes it once the process has settled.
    fall_due_if_time(timer);
    return;
  }
#endif
  for (thread_state* const waiter : timer.waiters) waiter->signal.signal_on_unlock();
}

// Blocks until a change of the timer, its due time or the clock may have signalled it.
void wait_for_change(std::unique_lock<state_lock>& lock, const waitable_timer& timer,
                     thread_state& self) {
#if TIDELOOM_TEST_HOOKS
  if (test_clock_in_use()) {
    stay_asleep_on_clock(lock, self);
    return;
  }
#endif
  std::optional<std::chrono::nanoseconds> at_most;
  if (timer.set) {
    const std::uint64_t now = counter_now();
    constexpr std::uint64_t ns_per_count = 1'000'000'000 / counts_per_second;
    at_most = std::chrono::nanoseconds((timer.due > now ? timer.due - now : 0) * ns_per_count);
  }
  const std::uint32_t seen = self.signal.current();
  lock.unlock();
  self.signal.wait(seen, at_most);
  lock.lock();
}

}  // namespace

bool close_waitable_timer(std::uintptr_t handle) {
  std::lock_guard lock(state_mutex());
  return timers().table.erase(handle);
}

#if TIDELOOM_TEST_HOOKS
std::optional<std::uint64_t> earliest_waited_timer_due() {
  std::optional<std::uint64_t> earliest;
  for (const waitable_timer* timer : timers().waited) {
    if (!pending(*timer) || first_asleep(*timer) == nullptr) continue;
    const std::uint64_t due = due_in_virtual_ms(*timer);
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

bool release_due_timer_waiter(std::uint64_t now) {
  waitable_timer* earliest = nullptr;
  for (waitable_timer* timer : timers().waited) {
    if (!pending(*timer) || due_in_virtual_ms(*timer) > now || first_asleep(*timer) == nullptr) continue;
    if (!earliest || timer->due < earliest->due) earliest = timer;
  }
  if (earliest == nullptr) return false;
  thread_state& waiter = *first_asleep(*earliest);
  wake_from_clock(waiter);
  waiter.signal.signal_on_unlock();
  return true;
}
#endif

}  // namespace tideloom::platform

using namespace tideloom::platform;

HANDLE CreateWaitableTimerExW(void* attributes, LPCWSTR name, DWORD flags, DWORD) {
  if (attributes != nullptr || name != nullptr) return nullptr;
  if ((flags & ~CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0) return nullptr;
  return out_of_memory_as<HANDLE>(nullptr, [] {
    auto timer = std::make_shared<waitable_timer>();
    std::lock_guard lock(state_mutex());
    return reinterpret_cast<HANDLE>(timers().table.insert(std::move(timer)));
  });
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* due, LONG period,
                      PTIMERAPCROUTINE routine, LPVOID, BOOL resume) {
  if (due == nullptr || due->QuadPart > 0 || period != 0 || routine != nullptr || resume) {
    return FALSE;
  }
  std::lock_guard lock(state_mutex());
  const std::shared_ptr<waitable_timer> timer = find_timer(handle);
  if (!timer) return FALSE;
  timer->signalled = false;
  timer->set = true;
  timer->due = counter_now() + (0 - static_cast<std::uint64_t>(due->QuadPart));
  tell_waiters(*timer);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE handle) {
  std::lock_guard lock(state_mutex());
  const std::shared_ptr<waitable_timer> timer = find_timer(handle);
  if (!timer) return FALSE;
  fall_due_if_time(*timer);
  timer->set = false;
  tell_waiters(*timer);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (milliseconds != 0 && milliseconds != INFINITE) return WAIT_FAILED;
  thread_state* const self =
      out_of_memory_as<thread_state*>(nullptr, [] { return &this_thread_state(); });
  if (self == nullptr) return WAIT_FAILED;
  std::unique_lock lock(state_mutex());
  // Held, so that a CloseHandle meanwhile leaves the wait its timer.
  const std::shared_ptr<waitable_timer> timer = find_timer(handle);
  if (!timer) return WAIT_FAILED;
  if (take_signal(*timer)) return WAIT_OBJECT_0;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  if (!out_of_memory_as(false, [&] {
        begin_waiting(*timer, *self);
        return true;
      })) {
    return WAIT_FAILED;
  }
  while (!take_signal(*timer)) wait_for_change(lock, *timer, *self);
  end_waiting(*timer, *self);
  return WAIT_OBJECT_0;
}
