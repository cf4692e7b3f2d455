// The virtual clock of the testing build, as Sleep and the timers see it.
#pragma once

#if TIDELOOM_TEST_HOOKS

#include <cstdint>
#include <mutex>

#include "win32_layer.h"

namespace tideloom::platform {

struct thread_state;
class state_lock;

bool test_clock_in_use() noexcept;
// Sleeps the calling thread until virtual time reaches now + `milliseconds`.
void sleep_on_test_clock(DWORD milliseconds);
// Puts the calling thread to sleep on the test clock until whatever it waits for
// wakes it (wake_from_clock). Requires `lock` on state_mutex(), held again on return.
void stay_asleep_on_clock(std::unique_lock<state_lock>& lock, thread_state& self);
// Virtual time now. Requires state_mutex().
std::uint64_t virtual_now();
// Timers due at or before this virtual time may fire: it trails virtual_now()
// while the sleeps that end at that time are still being woken. Requires state_mutex().
std::uint64_t virtual_timers_through();

}  // namespace tideloom::platform

#endif
