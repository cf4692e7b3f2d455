// The task runtime: pooled fiber-backed tasks with group admission, joins,
// cooperative cancellation by priority, and blocking work on background threads.
// Everything runs on the thread that owns the windows (the UI thread) unless said otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <type_traits>

#include "errors.h"
#include "observer.h"
#include "task_view.h"

namespace tideloom {

// How many spawns may wait for admission at once. Each wait nests a message loop
// inside the window procedure that spawned (two deep for a click: the button's,
// then the main window's), and Wine delivers nothing past 64 nested window
// procedures: 30 waits leave room for a scheduler pass and a refused click.
inline constexpr int max_admission_waits = 30;

// Refers to one task after its spawn. Records are pooled and reused: a handle
// names its task by record and generation, so once that task has ended the
// handle stays stale and does nothing, whatever the record serves next.
class task_handle {
 public:
  constexpr task_handle() noexcept = default;

  // Marks every task of the handle's tree that no mark is pending on (cause
  // requested), as a granted claim would, and queues a scheduling message so
  // that sleepers and waiting spawns hear it at once; false when the task has
  // ended or nothing was left to mark. Must be called on the UI thread;
  // std::logic_error elsewhere.
  bool cancel() const;
  // The task has not ended yet. Safe from any thread, blocking work included.
  bool running() const noexcept;

 private:
  friend struct task_handle_access;
  detail::task_t* record_ = nullptr;
  std::uint64_t generation_ = 0;
};

// A window's handle as the runtime keeps it, so that this header needs none of the
// platform's: converts from an HWND; the default names no window.
struct window_handle {
  void* value = nullptr;

  constexpr window_handle() noexcept = default;
  template <class Handle>
    requires std::is_pointer_v<Handle>
  constexpr window_handle(Handle handle) noexcept : value(handle) {}
  explicit constexpr operator bool() const noexcept { return value != nullptr; }
  friend constexpr bool operator==(window_handle, window_handle) noexcept = default;
};

struct task_options_t {
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
  bool synchronous = false;
  // A root's tree is bound to this window, of the UI thread: its destruction marks
  // every task of the tree cancelled (cancel_cause::window_destroyed). A child keeps
  // its root's window, whatever this says. Binding a window that cannot be
  // subclassed fails the spawn with std::system_error before it takes a record.
  window_handle window = {};
  // When set, receives the new task's handle as soon as it has its record, before it
  // may wait for admission: a cancel() meanwhile admits it at once, to end unrun.
  task_handle* handle_out = nullptr;

  // Starts `body` as a task and returns when it first parks or ends, pumping
  // messages while it waits for admission. Inside a task the new task is its child,
  // of its tree, groups and priority, whatever the options say. Must be called on
  // the UI thread: the first spawn's thread becomes it, and once it has, a call on
  // any other thread throws std::logic_error. A spawn that would wait while
  // An empty `body` is refused with std::invalid_argument, changing nothing. A spawn
  // that would wait while max_admission_waits others already do is refused with std::system_error
  // (errc::too_many_admission_waits) before it takes a record, as is one for which
  // no fiber can be had (errc::no_fiber).
  task_handle spawn(std::function<void()> body) const;
};

// What made the mark that a cancel_t delivers. A task keeps the reason of the
// first mark made while none is pending; later marks add nothing until it is
// delivered.
struct cancel_reason {
  cancel_cause cause = cancel_cause::requested;
  // claim: the claimant's tree (0 off a task); chain: the tree of the member that
  // ended; refused: the refuser's tree; 0 for the others (window_destroyed included).
  std::int32_t tree = 0;
  // claim: the priority claimed at; chain: the tree's; refused: the refuser's.
  std::int32_t priority = 0;
};

// How cancellation reaches a task: thrown at its next cancellation point. One
// made by the program itself says "requested".
struct cancel_t : std::exception {
  cancel_t() noexcept = default;
  explicit cancel_t(const cancel_reason& reason) noexcept : reason_(reason) {}
  const char* what() const noexcept override;
  const cancel_reason& reason() const noexcept { return reason_; }

 private:
  cancel_reason reason_;
};

// Called with a task whose body ended with an exception other than cancel_t (an
// error of its blocking work that it let through included), on the UI thread, on
// that task's fiber before its chain is marked. A runtime call from inside it
// throws std::logic_error and changes nothing; an exception it throws is dropped.
using failure_handler = void (*)(task_view task, std::exception_ptr error);
// Installs `handler` (null, the default, for none: a failure then shows nowhere
// but the observer) for the failures reported from then on. It may be replaced at
// any time, on any thread; a failure reported meanwhile reaches one of the two.
void set_failure_handler(failure_handler handler) noexcept;

// Claims `mask` at `priority` for the running task's tree: false, changing nothing,
// if a foreign task of higher priority shares a group; otherwise marks every
// foreign task of lower or equal priority that shares one. Must be called on the
// UI thread; std::logic_error on any other once the first spawn has fixed it.
bool preempt(std::uint32_t mask, std::int32_t priority);
// Parks the running task until every member of its chain has joined or finished;
// a cancellation point. Must be called on a task's fiber; std::logic_error elsewhere.
void join();
// Runs `work` on a new thread while the running task parks; a cancellation point.
// With no thread to be had, std::system_error (errc::no_thread), delivered as the
// work's own error. Inline off a fiber or for a synchronous task. Must be called on a task's fiber
// when the thread is a fiber.
void run_blocking(std::function<void()> work);
// The same for work that takes a stop token: its stop is requested, on the UI
// thread, once the task is marked cancelled for any cause while the work runs, or
// the deadline of a with_timeout scope it runs in comes; a runtime call from one of
// its stop callbacks run there throws std::logic_error and changes nothing.
// Inline, the work gets a token that never stops.
void run_blocking(std::function<void(std::stop_token)> work);
// Parks the running task for `duration`, without a thread of its own (one waker
// thread serves every deadline), after the claim that blocking work makes; a
// cancellation point. A mark made meanwhile wakes it at the next scheduler message.
// It never ends early, and on the test clock ends exactly at its deadline (how late
// on a real clock: docs/runtime.md, "Sleeping without a thread"); zero or a
// negative duration ends at the next scheduler message. Sleeps inline off a fiber
// or for a synchronous task. Must be called on a task's fiber when the thread is a
// fiber.
void sleep_for(std::chrono::milliseconds duration);
// sleep_for until `deadline`, rounded up to whole milliseconds; at once for one passed.
inline void sleep_until(std::chrono::steady_clock::time_point deadline) {
  sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

}  // namespace tideloom
