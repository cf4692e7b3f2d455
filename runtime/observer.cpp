#include "internal.h"

task_observer* installed_task_observer = nullptr;

void report_chain_marks(const task_t& from, const task_t* by) {
  for (const task_t* member = &from; member; member = member->next) {
    if (!member->cancelled) {
      installed_task_observer->marked_cancelled(*member, by, cancel_cause::chain);
    }
  }
  for (const task_t* member = from.prev; member; member = member->prev) {
    if (!member->cancelled) {
      installed_task_observer->marked_cancelled(*member, by, cancel_cause::chain);
    }
  }
}
