// A benchmark's body run as a task of its own, from the UI thread.
#pragma once

#include <tideloom/runtime.h>

#include "message_loop.h"

namespace tideloom::bench {

// Spawns `body` as a root task with `options` and dispatches until it has
// returned; must be called on the UI thread, off any task.
template <class Body>
void run_task_to_its_end(const task_options_t& options, Body body) {
  bool done = false;
  options.spawn([&body, &done] {
    body();
    done = true;
  });
  tideloom::test_support::pump_until([&done] { return done; });
}

}  // namespace tideloom::bench
