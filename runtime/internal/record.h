// The task record and the process-wide state around it: private to the runtime,
// its tests and the tools whose job is the runtime's insides.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include <tideloom/runtime.h>

#include "counted_flag.h"
#include "task_index.h"

namespace tideloom {

// The sleep_slot of a record that is not in the sleepers' heap.
inline constexpr std::size_t not_sleeping = static_cast<std::size_t>(-1);

// One pooled task record. It never moves: its address is the fiber's parameter,
// the target of chain links and the LPARAM of WM_TASK_RESUME.
struct task_t {
  LPVOID fiber = nullptr;
  bool in_use = false;
  bool admitted = false;
  bool finished = false;
  std::atomic<bool> cancelled{false};
  // Why the pending mark was made: written only by the mark that set `cancelled`.
  cancel_reason mark_reason;
  // Bumped each time the record is taken, so that handles of earlier tasks go stale.
  std::uint64_t generation = 0;
  // The generation while in use, 0 once free: what task_handle::running() reads
  // from any thread.
  std::atomic<std::uint64_t> live_generation{0};
  // Parked inside join.
  bool waiting = false;
  bool joined = false;
  LPVOID return_fiber = nullptr;
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
  bool synchronous = false;
  std::int32_t tree_id = 0;
  std::exception_ptr error;
  counted_flag in_thread;
  // Blocking work has ended and its WM_TASK_RESUME has not been acted on yet.
  std::atomic<bool> resume_due{false};
  task_t* prev = nullptr;
  task_t* next = nullptr;
  std::function<void()> body;
  std::function<void()> blocking_work;
  std::function<void(std::stop_token)> stoppable_work;
  // Kept from one run of stoppable work to the next; made afresh once stopped.
  std::stop_source work_stop{std::nostopstate};
  // The running blocking work is stoppable_work and hears work_stop.
  bool work_hears_stop = false;
  // In sleep_for: the deadline on GetTickCount64, the order the sleep began in,
  // and the record's slot in the sleepers' heap.
  std::uint64_t wake_at = 0;
  std::uint64_t sleep_order = 0;
  std::size_t sleep_slot = not_sleeping;
  task_index_entry index;

  task_t() = default;
  task_t(const task_t&) = delete;
  task_t& operator=(const task_t&) = delete;
  // Deletes the fiber without resuming it; only at process exit.
  ~task_t();

  // Runs one body per entry into the fiber; never returns. Must run on this record's fiber.
  [[noreturn]] void fiber_loop() noexcept;
};

// Every record ever made, in creation order; created on first use, destroyed at exit.
std::vector<std::unique_ptr<task_t>>& task_registry();
// The lock that serialises taking records and admission; created on first use.
CRITICAL_SECTION& registry_lock();

// Holds registry_lock for its scope, unless the caller is the UI thread. Only
// spawn and try_admit take it, and once the scheduler window exists only its
// thread gets that far: spawn refuses every other thread first, and one that got
// past that check before the window existed checks again under the lock (the
// window is made under it) and is refused there. So the UI thread then has nobody
// to wait for, and the lock still serialises the first spawns, which may come from
// any thread and race to make the window. Defined inline in operations.h.
class registry_guard {
 public:
  registry_guard();
  ~registry_guard();
  registry_guard(const registry_guard&) = delete;
  registry_guard& operator=(const registry_guard&) = delete;

 private:
  bool held_;
};

// The last tree number handed out; the first root task gets 2.
extern std::int32_t tree_counter;
// The task being entered or running on this thread; on a background thread, the
// task it serves. Only spawn reads it, to find the spawner.
extern constinit thread_local task_t* current_task;

// The record whose fiber runs on this thread, or null off a task fiber.
inline task_t* running_task() {
  return IsThreadAFiber() ? static_cast<task_t*>(GetFiberData()) : nullptr;
}

// Between a record and the public view of it.
struct task_view_access {
  static task_view of(const task_t* record) noexcept { return task_view{record}; }
  static const task_t* record(task_view view) noexcept { return view.record_; }
};

inline task_view view_of(const task_t* record) noexcept { return task_view_access::of(record); }
inline task_view view_of(const task_t& record) noexcept { return task_view_access::of(&record); }
// The record a view looks at, for tools whose job is the runtime's insides.
inline const task_t* record_of(task_view view) noexcept { return task_view_access::record(view); }

// Between a record and the handles of its tasks.
struct task_handle_access {
  static task_handle of(task_t& record) noexcept {
    task_handle handle;
    handle.record_ = &record;
    handle.generation_ = record.generation;
    return handle;
  }
  static task_t* record(const task_handle& handle) noexcept { return handle.record_; }
  static std::uint64_t generation(const task_handle& handle) noexcept { return handle.generation_; }
};

// Fiber start routine of every record; its parameter is the record.
void WINAPI task_fiber_proc(LPVOID parameter);

}  // namespace tideloom
