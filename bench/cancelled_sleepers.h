// N sleepers that one claim cancels, shared by the bench row and the Windows
// face's timing program: what ending a cancelled task costs, from the mark to the
// last end.
#pragma once

#include <chrono>
#include <cstdint>

#include "message_loop.h"

namespace tideloom::bench {

// A root and `children` under it, all asleep for far longer than any run; returns the root.
inline task_t* park_sleepers(std::int64_t children) {
  task_t* root = nullptr;
  task_options_t{1, 0, false}.spawn([&root, children] {
    root = current_task;
    const auto nap = [] { sleep_for(std::chrono::hours{1}); };
    for (std::int64_t i = 0; i < children; ++i) task_options_t{}.spawn(nap);
    nap();
  });
  return root;
}

// One claim from outside every task marks every sleeper; each wakes, meets
// cancel_t and ends.
inline void cancel_sleepers(task_t* root) {
  preempt(1, 0);
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

}  // namespace tideloom::bench
