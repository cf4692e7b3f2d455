// What a program in the field can learn of its tasks: a guard that reports a
// stalled UI thread, and a dump of every task in use.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>

#include "task_view.h"

namespace tideloom {

// One stall of the UI thread: a stretch in which it did not come back to a message loop.
struct stall {
  // The task that ran when the stall was seen; empty when a window procedure ran
  // outside tasks. Its accessors may be used only while the stall lasts (`ended` false).
  task_view task;
  // How long the stall has lasted so far, or lasted once it ended: counted from the
  // moment the guard's last unanswered heartbeat was posted, so never more than the truth.
  std::chrono::milliseconds length{0};
  bool ended = false;
  // The UI thread's return addresses at the report, innermost first, where the face
  // takes them (Linux); none on Windows. Valid only during the handler's call.
  void* const* frames = nullptr;
  std::size_t frame_count = 0;
};

// Called from the guard's watchdog thread: once while a stall lasts, past the
// threshold, and once when it ends. It must not call into the runtime.
using stall_handler = void (*)(const stall& report);
// Reports every stall of the UI thread longer than `threshold` to `handler`; a null
// handler turns the guard off (the default), stopping its thread. Must be called on
// the UI thread, which it watches, and not from inside the handler. May throw
// std::system_error when no thread can be started, and std::invalid_argument for a
// threshold below 1 ms.
void set_stall_handler(std::chrono::milliseconds threshold, stall_handler handler);

// Writes one line per task in use, in registry order, then a line with their count.
// Allocates nothing beyond what `out` does. Must be called on the UI thread.
void dump_tasks(std::ostream& out);

}  // namespace tideloom
