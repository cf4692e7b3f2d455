#include "internal/operations.h"
#include "internal/window_binding.h"

namespace tideloom {

constinit thread_local task_t* current_task = nullptr;

task_t::~task_t() {
  // A task body that calls exit destroys the registry on its own fiber, which
  // cannot be deleted from under itself; the process is ending anyway.
  if (fiber && running_task() != this) delete_fiber(*this);
}

void task_t::fiber_loop() noexcept {
  for (;;) {
    if (!cancelled) {
      try {
        body();
      } catch (const cancel_t&) {
        flag_cancelled(*this);
      } catch (...) {
        flag_cancelled(*this);
        report_failure(*this, std::current_exception());
      }
    }
    // The run is over: its captures go now, on this fiber, while the task is still
    // in use, as the last step of its own run.
    body = nullptr;
    const bool ended_cancelled = cancelled;
    if (ended_cancelled) mark_chain_cancelled(*this, this);
    if ((prev || next) && !joined) {
      try {
        join();
      } catch (...) {
      }
    }
    const bool linked = prev || next;
    if (linked) unlink_from_chain(*this);
    unbind_from_window(*this);
    // Leaving without having joined (the claim was refused), this task may have
    // been the last member the rest of its chain waited for: it is then the one
    // member of its tree still counted as neither joined nor finished.
    if (linked && !joined && members_not_done(*this) == 1) post_schedule();
    LPVOID const back = return_fiber;
    admission_ended(*this);
    admitted = false;
    // Out of the tree first, so that the tree's aggregates change once, not twice.
    leave_tree(*this);
    set_finished(*this, true);
    in_use = false;
    live_generation.store(0, std::memory_order_release);
    record_freed(*this);
    report([&](task_observer& observer) { observer.finished(view_of(*this), ended_cancelled); });
    switch_to_fiber(back);
  }
}

void WINAPI task_fiber_proc(LPVOID parameter) {
  start_fiber_exception_state();
  static_cast<task_t*>(parameter)->fiber_loop();
}

void park(task_t& task, park_reason reason) noexcept {
  task.parked_as = reason;
  task.parked_at = GetTickCount64();
  report([&](task_observer& observer) { observer.parked(view_of(task), reason); });
  if (task.return_fiber) switch_to_fiber(task.return_fiber);
  report([&](task_observer& observer) { observer.resumed(view_of(task)); });
}

}  // namespace tideloom
