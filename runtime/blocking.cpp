#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "internal/operations.h"
#include "internal/waits.h"
#include "internal/wine_fiber_limit.h"

namespace tideloom {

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

// Counts the thread about to start for `task`; returns how many are counted now.
std::size_t thread_starts_for(task_t* task) {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  live.records.push_back(task);
  return live.records.size();
}

void thread_done_with(task_t* task) {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  live.records.erase(std::find(live.records.begin(), live.records.end(), task));
}

// Set when a WM_TASK_RESUME could not be posted (a full queue, or a loop that is
// gone at exit). Nothing else would resume that task, so every scheduler message
// first resumes the tasks still due. A flag, not a list: a background thread
// must be able to keep a lost resume without memory to spare.
constinit std::atomic<bool> any_resume_lost{false};

std::system_error thread_start_failure() {
  return std::system_error(errc::no_thread,
                           "_beginthreadex failed: no thread for blocking work");
}

std::system_error thread_start_refusal() {
  return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                           "_beginthreadex refused: no thread for blocking work, as under Wine "
                           "its stack would pass the kernel's vm.max_map_count");
}

}  // namespace

task_t* take_due_resume(LPARAM address) {
  task_t* const task = known_record(address);
  if (!task || !task->resume_due.exchange(false, std::memory_order_acq_rel)) return nullptr;
  return task;
}

void post_resume(task_t& task) noexcept {
  if (PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, reinterpret_cast<LPARAM>(&task))) {
    return;
  }
  any_resume_lost.store(true, std::memory_order_release);
}

void resume_tasks_whose_resume_was_lost() {
  if (!any_resume_lost.load(std::memory_order_acquire) ||
      !any_resume_lost.exchange(false, std::memory_order_acq_rel)) {
    return;
  }
  // A task whose resume is still queued may be resumed here first; its message
  // then finds nothing due and is ignored.
  auto& registry = task_registry();
  const std::size_t count = registry.size();
  for (std::size_t i = 0; i < count; ++i) {
    task_t& task = *registry[i];
    if (!task.resume_due.exchange(false, std::memory_order_acq_rel)) continue;
    try {
      enter_task(&task);
    } catch (const std::system_error&) {
      // The thread could not become a fiber; try again at the next scheduler message.
      task.resume_due.store(true, std::memory_order_release);
      any_resume_lost.store(true, std::memory_order_release);
      return;
    }
  }
}

std::size_t live_blocking_threads() {
  auto& live = live_threads();
  std::lock_guard lock{live.mutex};
  return live.records.size();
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

namespace {

// The task whose fiber runs here and that must hand its work to a thread, or null
// when the work is to run inline.
task_t* task_for_blocking_work() {
  refuse_inside_observer("run_blocking");
  if (!IsThreadAFiber()) return nullptr;
  task_t* const task = static_cast<task_t*>(GetFiberData());
  if (!task) throw std::logic_error("run_blocking must be called on a task's fiber");
  return task->synchronous ? nullptr : task;
}

// Drops the callable of the record's blocking work when run_blocking leaves, however
// it leaves: on the task's fiber, once the thread that ran it is done with it.
class work_released_on_leaving {
 public:
  explicit work_released_on_leaving(task_t& task) : task_(task) {}
  work_released_on_leaving(const work_released_on_leaving&) = delete;
  work_released_on_leaving& operator=(const work_released_on_leaving&) = delete;
  ~work_released_on_leaving() { release(); }
  void release() noexcept {
    task_.blocking_work = nullptr;
    task_.stoppable_work = nullptr;
  }

 private:
  task_t& task_;
};

// Runs the work that `install` stores in the record, once the claim is granted, on a
// new thread while the task parks; `hears_stop` says it is the stoppable kind.
template <class Install>
void hand_to_thread(task_t& task, bool hears_stop, Install install) {
  deliver_timeout(task);
  if (task.innermost_scope) reserve_deadline_room();
  if (!claim(task.groups, task.priority, &task)) throw refusal(task.groups, task.priority, &task);
  install();
  work_released_on_leaving released{task};
  // May run out of memory, so it comes before any flag that a failure would strand.
  const bool room = wine_has_room_for_threads(fibers_of_records(), thread_starts_for(&task));
  task.work_hears_stop = hears_stop;
  unflag_cancelled(task);
  task.in_thread = true;
  unsigned thread_id = 0;
  const std::uintptr_t thread =
      room ? _beginthreadex(nullptr, 0, blocking_thread_proc, &task, 0, &thread_id) : 0;
  if (!thread) {
    // Delivered as work that failed, at once: no pass may wait for a thread that never ran.
    task.in_thread = false;
    task.work_hears_stop = false;
    thread_done_with(&task);
    task.error = std::make_exception_ptr(room ? thread_start_failure() : thread_start_refusal());
    std::rethrow_exception(task.error);
  }
  park_until(task, wait_kind::blocking_work, park_reason::blocking_work, no_deadline);
  task.work_hears_stop = false;
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  // The work has ended: its captures go before run_blocking returns or delivers a mark.
  released.release();
  deliver_cancellation(task);
}

}  // namespace

void run_blocking(std::function<void()> work) {
  task_t* const task = task_for_blocking_work();
  if (!task) {
    work();
    return;
  }
  hand_to_thread(*task, false, [&] { task->blocking_work = std::move(work); });
}

void run_blocking(std::function<void(std::stop_token)> work) {
  task_t* const task = task_for_blocking_work();
  if (!task) {
    work(std::stop_token{});
    return;
  }
  hand_to_thread(*task, true, [&] {
    // A source is reused until a stop is requested on it: most runs allocate nothing.
    if (!task->work_stop.stop_possible() || task->work_stop.stop_requested()) {
      task->work_stop = std::stop_source{};
    }
    task->stoppable_work = std::move(work);
  });
}

unsigned WINAPI blocking_thread_proc(void* parameter) {
  task_t* const task = static_cast<task_t*>(parameter);
  current_task = task;
  try {
    if (task->work_hears_stop) {
      task->stoppable_work(task->work_stop.get_token());
    } else {
      task->blocking_work();
    }
    task->in_thread.store(false, std::memory_order_release);
  } catch (...) {
    report([task](task_observer& observer) {
      if (!task->cancelled) observer.marked_cancelled(view_of(task), {}, cancel_cause::failed_work);
    });
    // The mark alone, as a background thread may not touch the index, which takes it up later.
    set_pending_mark(*task, cancel_reason{cancel_cause::failed_work, 0, 0});
    task->in_thread.store(false, std::memory_order_release);
    task->error = std::current_exception();
  }
  task->resume_due.store(true, std::memory_order_release);
  post_resume(*task);
  post_schedule();
  thread_done_with(task);
  return 0;
}

}  // namespace tideloom
