#include "internal.h"

thread_local task_t* current_task = nullptr;

task_t::~task_t() {
  if (fiber) DeleteFiber(fiber);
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
    unlink_from_chain(*this);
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
    SwitchToFiber(back);
  }
}

void WINAPI task_fiber_proc(LPVOID parameter) { static_cast<task_t*>(parameter)->fiber_loop(); }
