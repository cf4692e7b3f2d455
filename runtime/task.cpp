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
    joined = false;
    finished = false;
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
    task_t* const neighbour = prev ? prev : next;
    unlink_from_chain(*this);
    // Leaving without having joined (the claim was refused), this task may have
    // been the last member the rest of its chain waited for.
    if (neighbour && !joined && chain_has_joined(tail_of(*neighbour))) post_schedule();
    LPVOID const back = return_fiber;
    admitted = false;
    finished = true;
    in_use = false;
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
