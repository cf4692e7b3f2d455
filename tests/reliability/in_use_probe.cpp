#include "in_use_probe.h"

#include "registry_invariants.h"

using namespace tideloom;

namespace reliability {

namespace {

void raise_to(std::atomic<std::size_t>& peak, std::size_t count) {
  std::size_t seen = peak.load();
  while (seen < count && !peak.compare_exchange_weak(seen, count)) {
  }
}

}  // namespace

in_use_probe::in_use_probe(failure_ledger& failures) : failures_(failures) {
  installed_task_observer = this;
}

in_use_probe::~in_use_probe() { installed_task_observer = nullptr; }

std::size_t in_use_probe::peak(std::size_t settled_count) {
  raise_to(peak_, settled_count);
  return peak_.load();
}

void in_use_probe::spawned(task_view, task_view) noexcept {
  // On the UI thread, with the new record already taken: every rise of the count is a spawn.
  raise_to(peak_, records_in_use());
}

void in_use_probe::finished(task_view task, bool cancelled) noexcept {
  try {
    failures_.task_finished(task, cancelled);
  } catch (...) {
    // Out of memory: the ledger then reports the failure as never seen to end a task.
  }
}

}  // namespace reliability
