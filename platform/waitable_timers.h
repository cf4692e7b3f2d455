// What the rest of the layer asks of the waitable timers: CloseHandle's share,
// and for the test clock when the next one that a thread waits for falls due.
#pragma once

#include <cstdint>
#include <optional>

namespace tideloom::platform {

// Releases a waitable timer's handle; false when it names none. Takes state_mutex().
bool close_waitable_timer(std::uintptr_t handle);

#if TIDELOOM_TEST_HOOKS

// The virtual millisecond at which the earliest timer with a waiter asleep on the
// test clock falls or fell due, set or signalled. Requires state_mutex().
std::optional<std::uint64_t> earliest_waited_timer_due();
// Wakes one waiter asleep on the earliest timer, set or signalled, due at or before
// `now`; false when there is none. Requires state_mutex().
bool release_due_timer_waiter(std::uint64_t now);
#endif

}  // namespace tideloom::platform
