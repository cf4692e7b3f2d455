// The task runtime: pooled fiber-backed tasks with group admission, joins,
// cooperative cancellation by priority, and blocking work on background threads.
// Everything runs on the thread that owns the windows (the UI thread) unless said otherwise.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "observer.h"
#include "platform.h"
#include "task_view.h"

namespace tideloom {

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
  // messages while it waits for admission. Inside a task the new task is its child,
  // of its tree, groups and priority, whatever the options say. Must be called on
  // the UI thread: the first spawn's thread becomes it, and once it has, a call on
  // any other thread throws std::logic_error. A spawn that would wait while
  // max_admission_waits others already do is refused with std::system_error before
  // it takes a record, as is one for which no fiber can be had.
  void spawn(std::function<void()> body) const;
};

// How cancellation reaches a task: thrown at its next cancellation point.
struct cancel_t : std::exception {
  const char* what() const noexcept override;
};

// Claims `mask` at `priority` for the running task's tree: false, changing nothing,
// if a foreign task of higher priority shares a group; otherwise marks every
// foreign task of lower or equal priority that shares one. Must be called on the
// UI thread; std::logic_error on any other once the first spawn has fixed it.
bool preempt(std::uint32_t mask, std::int32_t priority);
// Parks the running task until every member of its chain has joined or finished;
// a cancellation point. Must be called on a task's fiber; std::logic_error elsewhere.
void join();
// Runs `work` on a new thread while the running task parks; a cancellation point.
// Inline off a fiber or for a synchronous task. Must be called on a task's fiber
// when the thread is a fiber.
void run_blocking(std::function<void()> work);

}  // namespace tideloom
