// The task record, what task.cpp defines around it (the fiber's start, the current
// task) and the bridges to views and handles: private to the runtime, its tests
// and the tools whose job is the runtime's insides.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include <tideloom/platform.h>
#include <tideloom/runtime.h>

#include "counted_flag.h"
#include "task_index.h"

namespace tideloom {

struct window_binding;

// The sleep_slot of a record that is not in the sleepers' heap.
inline constexpr std::size_t not_sleeping = static_cast<std::size_t>(-1);

struct event_wait;
struct timeout_scope;

// The park that a deadline, a set event or a mark may end early (internal/waits.h).
enum class wait_kind : std::uint8_t { none, sleep, event, join, blocking_work, admission };

}  // namespace tideloom

// The record stays out of the public namespace; the runtime's own code names it
// through the using-declaration below.
namespace tideloom::detail {

// One pooled task record. It never moves: its address is the fiber's parameter,
// the target of chain links and the LPARAM of WM_TASK_RESUME.
struct task_t {
  LPVOID fiber = nullptr;
  bool in_use = false;
  bool admitted = false;
  bool finished = false;
  std::atomic<bool> cancelled{false};
  // Why the pending mark was made: written only by the mark that set `cancelled`.
  // That may be a background thread's mark of failed work while the UI thread reads
  // the reason for a dump, so its parts are atomics: such a read sees each part
  // either before or after, never a torn value.
  struct {
    std::atomic<cancel_cause> cause{cancel_cause::requested};
    std::atomic<std::int32_t> tree{0};
    std::atomic<std::int32_t> priority{0};

    void store(const cancel_reason& reason) noexcept {
      cause.store(reason.cause, std::memory_order_relaxed);
      tree.store(reason.tree, std::memory_order_relaxed);
      priority.store(reason.priority, std::memory_order_relaxed);
    }
    cancel_reason load() const noexcept {
      return {cause.load(std::memory_order_relaxed), tree.load(std::memory_order_relaxed),
              priority.load(std::memory_order_relaxed)};
    }
  } mark_reason;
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
  // Held until the run that stored it has ended; dropped by enter_task after it.
  std::exception_ptr error;
  counted_flag in_thread;
  // Blocking work has ended and its WM_TASK_RESUME has not been acted on yet.
  std::atomic<bool> resume_due{false};
  task_t* prev = nullptr;
  task_t* next = nullptr;
  // Held from spawn until the body returns or throws; a free record holds none.
  std::function<void()> body;
  // Held while run_blocking hands the work to its thread, dropped when it resumes.
  std::function<void()> blocking_work;
  std::function<void(std::stop_token)> stoppable_work;
  // Kept from one run of stoppable work to the next; made afresh once stopped.
  std::stop_source work_stop{std::nostopstate};
  // The running blocking work is stoppable_work and hears work_stop.
  bool work_hears_stop = false;
  // While filed in the deadlines' heap (in sleep_for, a timed event wait, a park
  // inside a timeout scope): the time it is due in counts of the deadlines' clock
  // (deadlines.h), the order it was filed in, and the record's slot in the heap.
  std::uint64_t wake_at = 0;
  std::uint64_t sleep_order = 0;
  std::size_t sleep_slot = not_sleeping;
  // What the task is parked in, for the waits that end early; none while it runs.
  wait_kind parked_in = wait_kind::none;
  // In an event wait: the wait that its setter, a mark and a deadline race to end.
  event_wait* event_waiting = nullptr;
  // The innermost timeout scope the task runs in, and the scope whose deadline has
  // come and that has not caught its cancel_t yet; null when none.
  timeout_scope* innermost_scope = nullptr;
  timeout_scope* timed_out = nullptr;
  task_index_entry index;
  // The window the task's tree is bound to (its root's), and the task's place in
  // that window's list of bound tasks while the window lives.
  window_handle window;
  window_binding* binding = nullptr;
  task_t* bound_prev = nullptr;
  task_t* bound_next = nullptr;
  // For the dump: the task that spawned it (null for a root), and how and since
  // when (GetTickCount64) it last gave its thread back; 0 when not read: a spawn
  // reads the clock only when it waits for admission, so as not to slow a life
  // that never parks, and a spawner parked in spawn is left unread.
  const task_t* spawner = nullptr;
  park_reason parked_as = park_reason::spawn;
  std::uint64_t parked_at = 0;

  task_t() = default;
  task_t(const task_t&) = delete;
  task_t& operator=(const task_t&) = delete;
  // Deletes the fiber without resuming it; only at process exit.
  ~task_t();

  // Runs one body per entry into the fiber; never returns. Must run on this record's fiber.
  [[noreturn]] void fiber_loop() noexcept;
};

}  // namespace tideloom::detail

namespace tideloom {

using detail::task_t;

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
