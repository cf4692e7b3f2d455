#include "spawn_names.h"

namespace tideloom::trace {

namespace {

// The name of the spawn under way on this thread; spawns happen on the UI thread only.
thread_local std::string pending_name;
thread_local bool name_pending = false;

}  // namespace

task_handle spawn_named(const task_options_t& options, std::string name, std::function<void()> body) {
  pending_name = std::move(name);
  name_pending = true;
  // Cleared however the spawn ends: a refused spawn leaves no name to a later one.
  struct clear_on_exit {
    ~clear_on_exit() { name_pending = false; }
  } clear;
  return options.spawn(std::move(body));
}

std::string spawned_name(task_view) {
  if (!name_pending) return "task";
  name_pending = false;
  return std::move(pending_name);
}

}  // namespace tideloom::trace
