// Window timers as SetTimer arms them: kept by the thread that owns the window,
// guarded by state_mutex(), and turned into WM_TIMER by GetMessageW.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "win32_layer.h"

namespace tideloom::platform {

struct thread_state;

// A window's handle value and the timer's id.
using timer_identity = std::pair<std::uintptr_t, UINT_PTR>;

struct armed_timer {
  std::uint64_t period;
  std::uint64_t due;
  // Among timers due at one millisecond, the one armed (or armed again) first comes first.
  std::uint64_t order;
};

struct due_timer {
  std::uint64_t due;
  std::uint64_t order;
  timer_identity identity;
  auto operator<=>(const due_timer&) const = default;
};

struct thread_timers {
  std::map<timer_identity, armed_timer> armed;
  std::set<due_timer> by_due;
};

// Milliseconds on the clock timers run by: the virtual one under the test clock.
// Requires state_mutex() under the test clock.
std::uint64_t timer_clock_now();

// Arms the window's timer `id`, or re-arms it with the new period counted from
// now. Requires state_mutex(); on std::bad_alloc nothing has changed.
void arm_timer(thread_state& owner, HWND window, UINT_PTR id, std::uint64_t period);
// False when the window has no such timer. Requires state_mutex().
bool end_timer(thread_state& owner, HWND window, UINT_PTR id);
// Ends every timer of the window, or of the thread. Require state_mutex().
void end_window_timers(thread_state& owner, HWND window);
void end_all_timers(thread_state& owner);

// Whether a timer that passes the thread's GetMessageW filter is due. Requires state_mutex().
bool has_due_timer(const thread_state& state);
// The WM_TIMER of the first due timer that passes the filter, which then waits
// for its next period: however late the loop, a timer is due at most once.
// Requires state_mutex().
std::optional<MSG> take_due_timer(thread_state& state);
// When the next timer that passes the filter falls due. Requires state_mutex().
std::optional<std::uint64_t> next_timer_due(const thread_state& state);

#if TIDELOOM_TEST_HOOKS
// The earliest time after `ms` at which any thread's timer falls due. Requires state_mutex().
std::optional<std::uint64_t> earliest_timer_due_after(std::uint64_t ms);
#endif

}  // namespace tideloom::platform
