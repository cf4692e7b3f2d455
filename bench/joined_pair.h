// The joined pair that the growth rows time and instruction_counts counts, in one
// place so that both measure the same thing.
#pragma once

#include "message_loop.h"

namespace tideloom::bench {

// A root that spawns one child, both joining; returns once the root's run has
// ended. Must be called on the UI thread off any task, as a message loop runs.
inline void run_joined_pair() {
  tideloom::task_t* root = nullptr;
  tideloom::task_options_t{1, 0, false}.spawn([&root] {
    root = tideloom::current_task;
    tideloom::task_options_t{}.spawn([] { tideloom::join(); });
    tideloom::join();
  });
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

}  // namespace tideloom::bench
