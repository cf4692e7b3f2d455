#include "internal.h"

thread_local task_t* current_task = nullptr;

task_t::~task_t() {
  // A task body that calls exit destroys the registry on its own fiber, which
  // cannot be deleted from under itself; the process is ending anyway.
  if (fiber && running_task() != this) DeleteFiber(fiber);
}

namespace {

void mark_chain_cancelled(task_t& task) {
  if (installed_task_observer) [[unlikely]] report_chain_marks(task, &task);
  for (task_t* member = &task; member; member = member->next) member->cancelled = true;
  for (task_t* member = &task; member; member = member->prev) member->cancelled = true;
}

}  // namespace

void task_t::fiber_loop() noexcept {
  for (;;) {
    waiting = false;
    set_joined(*this, false);
    set_finished(*this, false);
    error = nullptr;
    if (!cancelled) {
      try {
        body();
      } catch (const cancel_t&) {
        cancelled = true;
      } catch (...) {
        cancelled = true;
      }
    }
    const bool ended_cancelled = cancelled;
    if (ended_cancelled) mark_chain_cancelled(*this);
    if ((prev || next) && !joined) {
      try {
        join();
      } catch (...) {
      }
    }
    const bool linked = prev || next;
    unlink_from_chain(*this);
    // Leaving without having joined (the claim was refused), this task may have
    // been the last member the rest of its chain waited for: it is then the one
    // member of its tree still counted as neither joined nor finished.
    if (linked && !joined && index.tree->not_done == 1) post_schedule();
    LPVOID const back = return_fiber;
    admission_ended(*this);
    admitted = false;
    set_finished(*this, true);
    leave_tree(*this);
    in_use = false;
    record_freed(*this);
    if (installed_task_observer) [[unlikely]] {
      installed_task_observer->finished(*this, ended_cancelled);
    }
    switch_to_fiber(back);
  }
}

void WINAPI task_fiber_proc(LPVOID parameter) {
  start_fiber_exception_state();
  static_cast<task_t*>(parameter)->fiber_loop();
}
