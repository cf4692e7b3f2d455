#include <algorithm>

#include <tideloom/timeout.h>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

namespace {

// Pushes a scope on the task's stack of scopes for as long as it lives; a timeout
// of its own that it has not caught is forgotten with it.
class scope_on_task {
 public:
  scope_on_task(task_t& task, std::uint64_t deadline) : task_(task) {
    scope_.deadline = deadline;
    scope_.outer = task.innermost_scope;
    if (scope_.outer && scope_.outer->earliest <= deadline) {
      scope_.earliest = scope_.outer->earliest;
      scope_.earliest_owner = scope_.outer->earliest_owner;
    } else {
      scope_.earliest = deadline;
      scope_.earliest_owner = &scope_;
    }
    task.innermost_scope = &scope_;
  }
  ~scope_on_task() {
    task_.innermost_scope = scope_.outer;
    if (task_.timed_out == &scope_) task_.timed_out = nullptr;
  }
  scope_on_task(const scope_on_task&) = delete;
  scope_on_task& operator=(const scope_on_task&) = delete;

  bool timed_out() const noexcept { return task_.timed_out == &scope_; }

 private:
  task_t& task_;
  timeout_scope scope_;
};

}  // namespace

void throw_timeout() { throw cancel_t{cancel_reason{cancel_cause::timeout, 0, 0}}; }

bool with_timeout(std::chrono::milliseconds duration, const std::function<void()>& body) {
  refuse_inside_observer("with_timeout");
  task_t* const task = running_task();
  if (!task || task->synchronous) {
    body();
    return true;
  }
  scope_on_task scope{*task, deadline_after(duration).counts};
  try {
    body();
  } catch (const cancel_t& cancel) {
    if (cancel.reason().cause != cancel_cause::timeout || !scope.timed_out()) throw;
    return false;
  }
  return true;
}

}  // namespace tideloom
