// The performance counter's counts, which QueryPerformanceCounter reports and the
// waitable timers fall due by.
#pragma once

#include <cstdint>

namespace tideloom::platform {

inline constexpr std::uint64_t counts_per_second = 10'000'000;
inline constexpr std::uint64_t counts_per_virtual_ms = counts_per_second / 1000;

// Counts now: on the monotonic clock, or the virtual time under the test clock.
// Requires state_mutex() under the test clock.
std::uint64_t counter_now();

}  // namespace tideloom::platform
