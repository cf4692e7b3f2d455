#include <unordered_set>

#include "internal/operations.h"

namespace tideloom {

std::int32_t tree_counter = 1;

namespace {

struct lock_storage {
  CRITICAL_SECTION section;
  lock_storage() { InitializeCriticalSection(&section); }
  ~lock_storage() { DeleteCriticalSection(&section); }
};

struct registry_storage {
  std::vector<std::unique_ptr<task_t>> records;
  // The address of every record, so that a message naming one can be checked
  // without touching memory it does not own.
  std::unordered_set<const task_t*> addresses;
  // The lock is made first so that it is deleted after the registry at exit.
  registry_storage() { registry_lock(); }
  // Records go in registry order, which the vector's own destruction leaves open.
  ~registry_storage() {
    keep_records_of_live_threads(records);
    for (auto& record : records) record.reset();
  }
};

registry_storage& storage() {
  static registry_storage registry;
  return registry;
}

}  // namespace

CRITICAL_SECTION& registry_lock() {
  static lock_storage storage;
  return storage.section;
}

std::vector<std::unique_ptr<task_t>>& task_registry() { return storage().records; }

task_t& add_record(std::unique_ptr<task_t> record) {
  auto& registry = storage();
  registry.records.push_back(std::move(record));
  try {
    registry.addresses.insert(registry.records.back().get());
  } catch (...) {
    registry.records.pop_back();
    throw;
  }
  return *registry.records.back();
}

task_t* known_record(LPARAM address) {
  const auto& addresses = storage().addresses;
  const auto found = addresses.find(reinterpret_cast<const task_t*>(address));
  return found != addresses.end() ? const_cast<task_t*>(*found) : nullptr;
}

}  // namespace tideloom
