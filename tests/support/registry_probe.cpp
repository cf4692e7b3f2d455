/*
 * Inspects the task registry by walking its records, and probes its lock from a second thread. The
 * walks take no lock themselves, so nothing may change the registry meanwhile.
 */
#include "registry_probe.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "gate.h"
#include "internal/operations.h"

using namespace tideloom;

namespace tideloom::test_support {

std::size_t records_in_use() {
  const auto& registry = task_registry();
  return static_cast<std::size_t>(std::count_if(
      registry.begin(), registry.end(), [](const auto& record) { return record->in_use; }));
}

std::size_t records_made() { return task_registry().size(); }

std::size_t broken_chain_links() {
  std::size_t broken = 0;
  for (const auto& record : task_registry()) {
    const task_t* const self = record.get();
    if (!self->in_use) {
      // A free record with both links left counts twice.
      broken += (self->prev != nullptr ? 1u : 0u) + (self->next != nullptr ? 1u : 0u);
      continue;
    }
    if (self->next && (!self->next->in_use || self->next->prev != self)) ++broken;
    if (self->prev && (!self->prev->in_use || self->prev->next != self)) ++broken;
  }
  return broken;
}

// A critical section lets its owner enter again, so a try on the calling thread would succeed even
// while that thread holds the lock.
bool registry_lock_free(std::chrono::milliseconds timeout) {
  // Shared, so that a thread left blocked never opens a gate that is gone.
  const auto entered = std::make_shared<gate>();
  std::thread other([entered] {
    EnterCriticalSection(&registry_lock());
    LeaveCriticalSection(&registry_lock());
    entered->open();
  });
  const bool got_in = entered->wait_for(timeout);
  if (got_in) {
    other.join();
  } else {
    // Destroying a std::thread that is still joinable ends the process, and a join here could wait
    // forever.
    other.detach();
  }
  return got_in;
}

}  // namespace tideloom::test_support
