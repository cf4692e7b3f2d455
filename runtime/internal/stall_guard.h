// The stall guard's side inside the runtime: which task runs on the UI thread,
// the heartbeat that shows the thread came back to a message loop, and the time
// the guard reads, which its tests drive.
#pragma once

#include <atomic>
#include <cstdint>

#include "record.h"

namespace tideloom {

// The record whose fiber runs on the UI thread, or null; what a stall report names.
extern std::atomic<const task_t*> ui_running_record;
// Publishes the record that the UI thread is about to run, or has come back to.
inline void publish_running_task(const task_t* task) noexcept {
  ui_running_record.store(task, std::memory_order_release);
}

// Posted by the watchdog to the scheduler window; WPARAM is its sequence number.
inline constexpr UINT WM_TASK_HEARTBEAT = WM_APP + 2;
// Notes that the UI thread dispatched heartbeat `sequence`. UI thread only.
void heartbeat_answered(WPARAM sequence) noexcept;

// The time the guard reads: `now` in milliseconds, and `wait_until`, which returns
// at `deadline` on that clock or as soon as `stopping` is set. Both are called from
// the watchdog and `now` from the UI thread too.
struct stall_clock {
  std::uint64_t (*now)();
  void (*wait_until)(std::uint64_t deadline, const std::atomic<bool>& stopping);
};
// The clock of the next guard started; by default GetTickCount64 and Sleep.
void use_stall_clock(stall_clock clock) noexcept;

}  // namespace tideloom
