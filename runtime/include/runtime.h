// The task runtime: pooled fiber-backed tasks with group admission, joins,
// cooperative cancellation by priority, and blocking work on background threads.
// Everything runs on the thread that owns the windows (the UI thread) unless said otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "counted_flag.h"
#include "observer.h"
#include "platform.h"
#include "task_index.h"

// One pooled task record. It never moves: its address is the fiber's parameter,
// the target of chain links and the LPARAM of WM_TASK_RESUME.
struct task_t {
  LPVOID fiber = nullptr;
  bool in_use = false;
  bool admitted = false;
  bool finished = false;
  std::atomic<bool> cancelled{false};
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

// Holds registry_lock for its scope.
class registry_guard {
 public:
  registry_guard();
  ~registry_guard();
  registry_guard(const registry_guard&) = delete;
  registry_guard& operator=(const registry_guard&) = delete;
};

// The last tree number handed out; the first root task gets 2.
extern std::int32_t tree_counter;
// The task being entered or running on this thread; on a background thread, the task it serves.
extern thread_local task_t* current_task;

// Fiber start routine of every record; its parameter is the record.
void WINAPI task_fiber_proc(LPVOID parameter);

// How many spawns may wait for admission at once. Each wait nests a message loop
// inside the window procedure that spawned (two deep for a click: the button's,
// then the main window's), and Wine delivers nothing past 64 nested window
// procedures: 30 waits leave room for a scheduler pass and a refused click.
inline constexpr int max_admission_waits = 30;

struct task_options_t {
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
  bool synchronous = false;

  // Starts `body` as a task and returns when it first parks or ends, pumping
  // messages while it waits for admission. Must be called on the UI thread;
  // std::logic_error elsewhere. A spawn that would wait while max_admission_waits
  // others already do is refused with std::system_error before it takes a record.
  void spawn(std::function<void()> body) const;
};

// Admits the task, marking it, unless an admitted task in use has another group mask.
bool try_admit(task_t& task);
// Whether a task of `groups`, not marked cancelled, would now wait for admission;
// changes nothing.
bool admission_would_wait(std::uint32_t groups);
// Dispatches the thread's messages until `done` holds after one, or the queue ends
// (a retrieved quit is posted again for the enclosing loop).
void pump_messages_until(std::function<bool()> done);
// Switches into the task and returns when it parks or ends. Must be called on the
// UI thread (std::logic_error elsewhere, or for a null task).
void enter_task(task_t* task);

inline constexpr UINT WM_TASK_SCHEDULE = WM_APP;
inline constexpr UINT WM_TASK_RESUME = WM_APP + 1;

// The hidden scheduler window, created on the first call; safe from any thread.
HWND get_fiber_window();
// Subclass procedure of the scheduler window: runs scheduling passes, and resumes a
// task named by WM_TASK_RESUME only when its blocking work has ended and it has not
// been resumed since; any other WM_TASK_RESUME is ignored.
LRESULT CALLBACK fiber_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR reference);

// How cancellation reaches a task: thrown at its next cancellation point.
struct cancel_t : std::exception {
  const char* what() const noexcept override;
};

// Claims `mask` at `priority` for the running task's tree: false, changing nothing,
// if a foreign task of higher priority shares a group; otherwise marks every
// foreign task of lower or equal priority that shares one. Must be called on the
// UI thread; std::logic_error elsewhere.
bool preempt(std::uint32_t mask, std::int32_t priority);
// Parks the running task until every member of its chain has joined or finished.
// Must be called on a task's fiber.
void join();
// Turns a pending mark on a just-resumed task into its stored error or a cancel_t.
void deliver_cancellation(task_t& task);

// Runs `work` on a new thread while the running task parks; inline off a fiber or
// for a synchronous task. Must be called on a task's fiber when the thread is a fiber.
void run_blocking(std::function<void()> work);
// Thread procedure of run_blocking; its parameter is the task it serves.
unsigned WINAPI blocking_thread_proc(void* parameter);
