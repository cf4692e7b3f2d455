#include <atomic>
#include <stdexcept>
#include <system_error>

#include <tideloom/pool.h>

#include "internal/operations.h"
#include "internal/wine_fiber_limit.h"

namespace tideloom {

namespace {

std::size_t chosen_stack_size = default_task_stack_size;
// Set with the first record's fiber, after which the stack size stays.
std::atomic<bool> first_fiber_made{false};
// Records of the registry that hold a fiber; the others gave theirs back.
std::size_t fibers_held = 0;

}  // namespace

void set_task_stack_size(std::size_t bytes) {
  registry_lock_off_ui_thread lock;
  if (first_fiber_made.load(std::memory_order_acquire)) {
    throw std::logic_error("set_task_stack_size must be called before the first spawn");
  }
  if (bytes < minimum_task_stack_size) {
    throw std::invalid_argument("set_task_stack_size: a task's stack needs at least 64 KiB");
  }
  chosen_stack_size = bytes;
}

std::size_t task_stack_size() noexcept { return chosen_stack_size; }

std::size_t fibers_of_records() noexcept { return fibers_held; }

void give_fiber(task_t& record) {
  refuse_a_fiber_past_wines_limit(fibers_held);
  record.fiber = CreateFiberEx(0, chosen_stack_size, 0, task_fiber_proc, &record);
  if (!record.fiber) throw std::system_error(errc::no_fiber, "CreateFiber failed: no fiber for a new task");
  ++fibers_held;
  first_fiber_made.store(true, std::memory_order_release);
}

void delete_fiber(task_t& record) noexcept {
  DeleteFiber(record.fiber);
  record.fiber = nullptr;
  --fibers_held;
}

std::size_t trim_task_pool(std::size_t keep) {
  refuse_inside_observer("trim_task_pool");
  require_ui_thread("trim_task_pool");
  registry_lock_off_ui_thread lock;
  std::size_t given_back = 0;
  task_t* record = next_free_record(0);
  for (std::size_t kept = 0; record && kept < keep; ++kept) {
    record = next_free_record(record->index.position() + 1);
  }
  while (record) {
    task_t& trimmed = *record;
    record = next_free_record(trimmed.index.position() + 1);
    // A free record's fiber is parked at the end of its loop, holding nothing.
    delete_fiber(trimmed);
    record_trimmed(trimmed);
    ++given_back;
  }
  return given_back;
}

}  // namespace tideloom
