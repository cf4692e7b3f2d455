#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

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

// Posting fails only while the queue is full; nothing else would resume the task.
void post_until_queued(UINT message, LPARAM lparam) {
  while (!PostMessageW(get_fiber_window(), message, 0, lparam)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::system_error thread_start_failure() {
  const int code = errno != 0 ? errno : EAGAIN;
  return std::system_error(code, std::generic_category(),
                           "_beginthreadex failed: no thread for blocking work");
}

}  // namespace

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
  task->cancelled = false;
  task->in_thread = true;
  thread_starts_for(task);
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
  if (task->return_fiber) SwitchToFiber(task->return_fiber);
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
    task->cancelled = true;
    task->in_thread.store(false, std::memory_order_release);
    task->error = std::current_exception();
  }
  post_until_queued(WM_TASK_RESUME, reinterpret_cast<LPARAM>(task));
  post_until_queued(WM_TASK_SCHEDULE, 0);
  thread_done_with(task);
  return 0;
}
