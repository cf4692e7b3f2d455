// An observer that counts the records in use each time a task takes one, so that
// short-lived peaks between two settled moments are seen too, and tells the
// failure ledger of each task's end; at each spawn and end it also dumps the
// tasks, whose listing must count as many as are in use, and it installs the
// stall guard at the first spawn, which must never report.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <tideloom/observer.h>

#include "failure_ledger.h"

namespace reliability {

class in_use_probe final : public tideloom::task_observer {
 public:
  // Installs itself; must be made before the program's first task.
  explicit in_use_probe(failure_ledger& failures);
  ~in_use_probe() override;
  in_use_probe(const in_use_probe&) = delete;
  in_use_probe& operator=(const in_use_probe&) = delete;

  // The largest number of records seen in use at once; `settled_count` is the
  // count the caller just read while the program was settled.
  std::size_t peak(std::size_t settled_count);
  // What went wrong in the dumps and the stall guard so far; empty when nothing did.
  std::string faults() const;

  void spawned(tideloom::task_view task, tideloom::task_view parent) noexcept override;
  void finished(tideloom::task_view task, bool cancelled) noexcept override;

 private:
  void check_dump() noexcept;

  // Raised on the UI thread, read by the test's thread once the program settled.
  std::atomic<std::size_t> peak_{0};
  // Set on the UI thread, read by the test's thread.
  std::atomic<bool> dump_miscounted_{false};
  bool guard_installed_ = false;
  failure_ledger& failures_;
};

}  // namespace reliability
