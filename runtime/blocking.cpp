#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "internal.h"

namespace {

// The records that background threads still touch. It is never destroyed, so
// threads that outlive the registry at exit can still sign off here.
struct live_thread_records {
  std::mutex mutex;
  std::vector<task_t*> records;
  std::vector<std::unique_ptr<task_t>> kept_at_exit;
};

live_thread_records& live_threads() {
  static auto& live = *new live_thread_records;
  return live;
}

void thread_starts_for(task_t* task) {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  live.records.push_back(task);
}

void thread_done_with(task_t* task) {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  live.records.erase(std::find(live.records.begin(), live.records.end(), task));
}

// Tasks whose WM_TASK_RESUME could not be posted (a full queue, or a loop that is
// gone at exit). Nothing else would resume them, so every scheduler message first
// resumes these. Never destroyed, like live_thread_records.
struct lost_resumes {
  std::mutex mutex;
  std::vector<task_t*> tasks;
};

// Whether lost_resumes holds any task; outside it, so that the scheduler window's
// procedure, which looks on every message, never has to make the list and so
// never fails for want of memory while it holds a WM_TASK_RESUME.
constinit std::atomic<bool> any_resume_lost{false};

lost_resumes& lost() {
  static auto& lost_tasks = *new lost_resumes;
  return lost_tasks;
}

void post_resume(task_t* task) {
  if (PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, reinterpret_cast<LPARAM>(task))) return;
  auto& pending = lost();
  std::lock_guard lock{pending.mutex};
  pending.tasks.push_back(task);
  any_resume_lost.store(true, std::memory_order_release);
}

std::system_error thread_start_failure() {
  const int code = errno != 0 ? errno : EAGAIN;
  return std::system_error(code, std::generic_category(),
                           "_beginthreadex failed: no thread for blocking work");
}

}  // namespace

void resume_tasks_whose_resume_was_lost() {
  if (!any_resume_lost.load(std::memory_order_acquire)) return;
  auto& pending = lost();
  std::vector<task_t*> tasks;
  {
    std::lock_guard lock{pending.mutex};
    tasks.swap(pending.tasks);
    any_resume_lost.store(false, std::memory_order_relaxed);
  }
  for (task_t* task : tasks) enter_task(task);
}

void keep_records_of_live_threads(std::vector<std::unique_ptr<task_t>>& records) {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  for (auto& record : records) {
    if (std::find(live.records.begin(), live.records.end(), record.get()) != live.records.end()) {
      live.kept_at_exit.push_back(std::move(record));
    }
  }
}

void run_blocking(std::function<void()> work) {
  if (!IsThreadAFiber()) {
    work();
    return;
  }
  task_t* const task = static_cast<task_t*>(GetFiberData());
  if (!task) throw std::logic_error("run_blocking must be called on a task's fiber");
  if (task->synchronous) {
    work();
    return;
  }
  if (!preempt(task->groups, task->priority)) throw cancel_t{};
  task->blocking_work = work;
  // May run out of memory, so it comes before any flag that a failure would strand.
  thread_starts_for(task);
  clear_mark(*task);
  task->in_thread = true;
  errno = 0;
  unsigned thread_id = 0;
  const std::uintptr_t thread =
      _beginthreadex(nullptr, 0, blocking_thread_proc, task, 0, &thread_id);
  if (!thread) {
    // Delivered as work that failed, at once: no pass may wait for a thread that never ran.
    task->in_thread = false;
    thread_done_with(task);
    task->error = std::make_exception_ptr(thread_start_failure());
    std::rethrow_exception(task->error);
  }
  if (installed_task_observer) [[unlikely]] {
    installed_task_observer->parked(*task, park_reason::blocking_work);
  }
  if (task->return_fiber) SwitchToFiber(task->return_fiber);
  if (installed_task_observer) [[unlikely]] installed_task_observer->resumed(*task);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  deliver_cancellation(*task);
}

unsigned WINAPI blocking_thread_proc(void* parameter) {
  task_t* const task = static_cast<task_t*>(parameter);
  current_task = task;
  try {
    task->blocking_work();
    task->in_thread.store(false, std::memory_order_release);
  } catch (...) {
    if (installed_task_observer && !task->cancelled) [[unlikely]] {
      installed_task_observer->marked_cancelled(*task, nullptr, cancel_cause::failed_work);
    }
    task->cancelled = true;
    task->in_thread.store(false, std::memory_order_release);
    task->error = std::current_exception();
  }
  post_resume(task);
  PostMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0);
  thread_done_with(task);
  return 0;
}
