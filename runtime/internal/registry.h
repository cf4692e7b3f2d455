// What registry.cpp defines: every record ever made, and the lock around taking one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <tideloom/platform.h>

#include "record.h"
#include "scheduler_window.h"

namespace tideloom {

// The record at `address` if the registry holds one there; never dereferences it first.
task_t* known_record(LPARAM address);
// Appends a new record to the registry. Must be called under registry_lock.
task_t& add_record(std::unique_ptr<task_t> record);

// Every record ever made, in creation order; created on first use, destroyed at exit.
std::vector<std::unique_ptr<task_t>>& task_registry();
// The lock that serialises taking records and admission; created on first use.
CRITICAL_SECTION& registry_lock();

// Holds registry_lock for its scope off the UI thread; on the UI thread it holds
// nothing, as there it has nothing to guard against. Only
// spawn and try_admit take it, and once the scheduler window exists only its
// thread gets that far: spawn refuses every other thread first, and one that got
// past that check before the window existed checks again under the lock (the
// window is made under it) and is refused there. So the UI thread then has nobody
// to wait for, and the lock still serialises the first spawns, which may come from
// any thread and race to make the window.
class registry_lock_off_ui_thread {
 public:
  registry_lock_off_ui_thread() : held_(!on_ui_thread()) {
    if (held_) EnterCriticalSection(&registry_lock());
  }
  ~registry_lock_off_ui_thread() {
    if (held_) LeaveCriticalSection(&registry_lock());
  }
  registry_lock_off_ui_thread(const registry_lock_off_ui_thread&) = delete;
  registry_lock_off_ui_thread& operator=(const registry_lock_off_ui_thread&) = delete;

 private:
  bool held_;
};

// The last tree number handed out; the first root task gets 2.
extern std::int32_t tree_counter;

}  // namespace tideloom
