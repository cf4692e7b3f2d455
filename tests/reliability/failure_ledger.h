// Holds the program to its promise about failures: every task that ends by an
// exception reaches the failure handler once, and no other task does.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tideloom/task_view.h>

namespace reliability {

class failure_ledger {
 public:
  // Installs the failure handler; must be made before the program's first task,
  // and at most one at a time.
  failure_ledger();
  ~failure_ledger();
  failure_ledger(const failure_ledger&) = delete;
  failure_ledger& operator=(const failure_ledger&) = delete;

  // From the observer: a task ended, cancelled or not.
  void task_finished(tideloom::task_view task, bool cancelled);
  // Every broken fact, one line each. `all_done`: every task has finished, so each
  // failure heard must also have been seen to end the task.
  std::vector<std::string> faults(bool all_done) const;
  std::size_t failures() const;

 private:
  // A record and the generation of the task it served.
  using task_key = std::pair<const void*, std::uint64_t>;
  static void handle(tideloom::task_view task, std::exception_ptr error);

  mutable std::mutex mutex_;
  std::vector<task_key> handled_;
  std::vector<task_key> ended_by_error_;
};

}  // namespace reliability
