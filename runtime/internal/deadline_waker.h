// The one source of wake-ups for every deadline: a thread, started on the first
// need, that waits on a high-resolution waitable timer and posts the scheduler
// window the deadline timer's WM_TIMER when it falls due. So a deadline comes
// within the performance counter's precision, not after SetTimer's 10 ms minimum,
// and no sleep costs a thread of its own.
#pragma once

#include <cstdint>

#include <tideloom/platform.h>

namespace tideloom {

// Has `window` sent the deadline timer's WM_TIMER once the performance counter
// reaches `due`, instead of any time set before; false, with nothing set, when no
// timer or thread could be had, and the caller then falls back on SetTimer (a
// later call tries to start the waker again). UI thread only.
bool wake_deadlines_at(HWND window, std::uint64_t due) noexcept;
// Takes back what wake_deadlines_at set, unless it fell due already. UI thread only.
void stop_deadline_wake() noexcept;

}  // namespace tideloom
