#include <tideloom/yield.h>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

void yield() {
  refuse_inside_observer("yield");
  task_t* const task = running_task();
  if (!task || task->synchronous) return;
  // The resume goes to the back of the queue, behind everything posted before it.
  resume_ended_wait(*task);
  park(*task, park_reason::yield);
}

}  // namespace tideloom
