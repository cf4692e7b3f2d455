// What observer.cpp defines for the runtime's own use: telling the installed
// observer of a decision, and refusing calls made from inside its events.
#pragma once

#include <tideloom/observer.h>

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

// Throws std::logic_error, before anything changes, when called from inside an
// observer event; `operation` names the caller. With no observer installed this
// costs one branch.
inline void refuse_inside_observer(const char* operation) {
  if (installed_task_observer && inside_observer_event) [[unlikely]] {
    throw_called_from_observer(operation);
  }
}

}  // namespace tideloom
