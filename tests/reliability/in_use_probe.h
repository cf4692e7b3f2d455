// An observer that counts the records in use each time a task takes one, so that
// short-lived peaks between two settled moments are seen too, and tells the
// failure ledger of each task's end.
#pragma once

#include <atomic>
#include <cstddef>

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

  void spawned(tideloom::task_view task, tideloom::task_view parent) noexcept override;
  void finished(tideloom::task_view task, bool cancelled) noexcept override;

 private:
  // Raised on the UI thread, read by the test's thread once the program settled.
  std::atomic<std::size_t> peak_{0};
  failure_ledger& failures_;
};

}  // namespace reliability
