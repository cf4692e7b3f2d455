// Runs a piece of a test in a child forked from the test's process, for tests
// whose subject keeps process-wide state that must start fresh each time. Must
// be called from a process that has started no runtime and no other thread.
#pragma once

#include <functional>
#include <string>

namespace reliability {

struct child_end {
  // The child's exit code; -1 when a signal ended it.
  int exit_code = -1;
  // What ended it otherwise ("hung after 60 s", "crashed: Segmentation fault").
  std::string how;
};

// Calls `run` in a fresh child and exits it with the returned code, normally,
// so that exit-time clean-up runs too; kills it after `timeout_seconds`.
child_end run_in_child(const std::function<int()>& run, unsigned timeout_seconds);

}  // namespace reliability
