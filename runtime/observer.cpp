/*
 * Keeps the installed observer and the state behind two refusals, of calls made inside an observer
 * event or a program callback, and gives the observer's events empty bodies.
 */
#include <stdexcept>
#include <string>

#include "internal/operations.h"

namespace tideloom {

task_observer* installed_task_observer = nullptr;

// Kept per thread, so an event running on one thread does not make calls on another look nested.
constinit thread_local bool inside_observer_event = false;

void throw_called_from_observer(const char* operation) {
  throw std::logic_error(std::string(operation) + " must not be called from inside an observer event");
}

constinit std::atomic<const char*> program_callback_running{nullptr};

void throw_called_from_program_callback(const char* operation) {
  // The pointer must be non-null here, since appending a null C string is undefined; call this
  // only while a callback's name is set.
  throw std::logic_error(std::string(operation) + " must not be called from inside " +
                         program_callback_running.load(std::memory_order_relaxed));
}

void task_observer::spawned(task_view, task_view) noexcept {}
void task_observer::waiting_for_admission(task_view) noexcept {}
void task_observer::admitted(task_view) noexcept {}
void task_observer::claimed(task_view, std::uint32_t, std::int32_t, task_view) noexcept {}
void task_observer::marked_cancelled(task_view, task_view, cancel_cause) noexcept {}
void task_observer::parked(task_view, park_reason) noexcept {}
void task_observer::resumed(task_view) noexcept {}
void task_observer::finished(task_view, bool) noexcept {}
void task_observer::failed(task_view, std::exception_ptr) noexcept {}
void task_observer::spawn_refused(task_view, std::uint32_t, std::int32_t) noexcept {}

}  // namespace tideloom
