// What observer.cpp defines for the runtime's own use: telling the installed
// observer of a decision, and refusing calls made from inside its events or from
// the program's callbacks that a decision runs.
#pragma once

#include <atomic>

#include <tideloom/observer.h>

#include "scheduler_window.h"

namespace tideloom {

// Set while the calling thread is inside an observer event.
extern constinit thread_local bool inside_observer_event;

// Hands the installed observer to `event`, which tells it of one decision; with
// none installed this costs one branch and evaluates nothing inside `event`.
template <class Event>
inline void report(Event&& event) noexcept {
  if (installed_task_observer) [[unlikely]] {
    inside_observer_event = true;
    event(*installed_task_observer);
    inside_observer_event = false;
  }
}

[[noreturn]] void throw_called_from_observer(const char* operation);

// What the UI thread runs now of the program's own code called by the runtime from
// inside a decision (the failure handler, the stop callbacks of a mark), or null.
// Atomic only because other threads read it on their way to being refused.
extern std::atomic<const char*> program_callback_running;
[[noreturn]] void throw_called_from_program_callback(const char* operation);

// Names `callback` as running for its scope. UI thread only; scopes do not nest.
class program_callback_scope {
 public:
  explicit program_callback_scope(const char* callback) noexcept {
    program_callback_running.store(callback, std::memory_order_relaxed);
  }
  ~program_callback_scope() { program_callback_running.store(nullptr, std::memory_order_relaxed); }
  program_callback_scope(const program_callback_scope&) = delete;
  program_callback_scope& operator=(const program_callback_scope&) = delete;
};

// Throws std::logic_error, before anything changes, when called from inside an
// observer event, the failure handler or a stop callback of a mark; `operation`
// names the caller. Outside all of them this costs two branches.
inline void refuse_inside_observer(const char* operation) {
  if (installed_task_observer && inside_observer_event) [[unlikely]] {
    throw_called_from_observer(operation);
  }
  if (program_callback_running.load(std::memory_order_relaxed) && on_ui_thread()) [[unlikely]] {
    throw_called_from_program_callback(operation);
  }
}

}  // namespace tideloom
