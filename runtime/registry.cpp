#include "internal.h"

std::int32_t tree_counter = 1;

namespace {

struct lock_storage {
  CRITICAL_SECTION section;
  lock_storage() { InitializeCriticalSection(&section); }
  ~lock_storage() { DeleteCriticalSection(&section); }
};

struct registry_storage {
  std::vector<std::unique_ptr<task_t>> records;
  // The lock is made first so that it is deleted after the registry at exit.
  registry_storage() { registry_lock(); }
  // Records go in registry order, which the vector's own destruction leaves open.
  ~registry_storage() {
    keep_records_of_live_threads(records);
    for (auto& record : records) record.reset();
  }
};

}  // namespace

CRITICAL_SECTION& registry_lock() {
  static lock_storage storage;
  return storage.section;
}

std::vector<std::unique_ptr<task_t>>& task_registry() {
  static registry_storage storage;
  return storage.records;
}

registry_guard::registry_guard() { EnterCriticalSection(&registry_lock()); }

registry_guard::~registry_guard() { LeaveCriticalSection(&registry_lock()); }
