#include "internal/deadline_waker.h"

#include <limits>

#include "internal/deadlines.h"

// Older system headers lack the flag, which Windows 10 1803 introduced.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tideloom {

namespace {

struct waker_state {
  HANDLE timer = nullptr;
  // Both set before the thread starts and never changed after.
  HWND window = nullptr;
  bool running = false;
};

// Never destroyed: the thread may still read it while the process exits.
waker_state& waker() {
  static auto& state = *new waker_state;
  return state;
}

// The high-resolution timer falls due within the counter's precision; where the
// system refuses it (before Windows 10 1803), the plain one falls due on the
// system's timer tick, 15.6 ms unless a program asks for a finer one.
HANDLE make_waitable_timer() {
  if (HANDLE const fine = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                 TIMER_ALL_ACCESS)) {
    return fine;
  }
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

unsigned WINAPI run_waker(void* parameter) {
  const waker_state& state = *static_cast<const waker_state*>(parameter);
  while (WaitForSingleObject(state.timer, INFINITE) == WAIT_OBJECT_0) {
    // Tried again a millisecond on (a full queue): a lost wake-up would strand
    // every deadline, as the timer is not set again until one comes.
    while (!PostMessageW(state.window, WM_TIMER, deadline_timer_id, 0)) Sleep(1);
  }
  return 0;
}

bool start_waker(waker_state& state, HWND window) {
  if (!state.timer) state.timer = make_waitable_timer();
  if (!state.timer) return false;
  state.window = window;
  const std::uintptr_t thread = _beginthreadex(nullptr, 64 * 1024, run_waker, &state, 0, nullptr);
  if (thread == 0) return false;
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  state.running = true;
  return true;
}

// The time from now to `due` in the waitable timer's 100 ns units, rounded up.
LONGLONG hundred_ns_until(std::uint64_t due) {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const auto counts_now = static_cast<std::uint64_t>(now.QuadPart);
  if (due <= counts_now) return 0;
  const std::uint64_t counts = due - counts_now;
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  constexpr std::uint64_t units_per_second = 10'000'000;
  const std::uint64_t seconds = counts / per_second;
  if (seconds >= static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()) / units_per_second) {
    return std::numeric_limits<LONGLONG>::max();
  }
  const std::uint64_t rest = ((counts % per_second) * units_per_second + per_second - 1) / per_second;
  return static_cast<LONGLONG>(seconds * units_per_second + rest);
}

}  // namespace

bool wake_deadlines_at(HWND window, std::uint64_t due) noexcept {
  auto& state = waker();
  if (!state.running && !start_waker(state, window)) return false;
  LARGE_INTEGER relative;
  relative.QuadPart = -hundred_ns_until(due);
  return SetWaitableTimer(state.timer, &relative, 0, nullptr, nullptr, FALSE) != FALSE;
}

void stop_deadline_wake() noexcept {
  if (waker().running) CancelWaitableTimer(waker().timer);
}

}  // namespace tideloom
