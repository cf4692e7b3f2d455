#include <stdexcept>
#include <system_error>

#include "internal/operations.h"
#include "internal/stall_guard.h"
#include "internal/window_binding.h"
#include "internal/waits.h"

namespace tideloom {

namespace {

std::unique_ptr<task_t> make_record() {
  auto record = std::make_unique<task_t>();
  give_fiber(*record);
  return record;
}

// A free record whose fiber was given back gets a new one, or is filed free again.
task_t& with_a_fiber(task_t& record) {
  if (record.fiber) [[likely]] return record;
  try {
    give_fiber(record);
  } catch (...) {
    shell_freed(record);
    throw;
  }
  return record;
}

// Marks a record as serving a new task; its new generation makes older handles stale.
task_t& taken_for_a_new_task(task_t& record) {
  record.in_use = true;
  ++record.generation;
  record.live_generation.store(record.generation, std::memory_order_release);
  return record;
}

task_t& take_record() {
  registry_lock_off_ui_thread lock;
  // A thread that passed spawn's check before the window existed meets it here.
  require_ui_thread("spawn");
  if (task_t* const free = take_first_free_record()) {
    return taken_for_a_new_task(with_a_fiber(*free));
  }
  auto& registry = task_registry();
  reserve_index_for(registry.size() + 1);
  auto record = make_record();
  get_fiber_window();
  task_t& taken = add_record(std::move(record));
  record_appended(taken, registry.size() - 1);
  return taken_for_a_new_task(taken);
}

// Admission waits now nested on this thread; only the UI thread spawns.
int admission_waits = 0;

// Whether a new task of `groups` would have to wait for admission now.
bool would_wait_for_admission(std::uint32_t groups) {
  registry_lock_off_ui_thread lock;
  return admission_would_wait(groups);
}

// Counts one admission wait for as long as it lasts, however it ends.
class admission_wait_scope {
 public:
  admission_wait_scope() { ++admission_waits; }
  ~admission_wait_scope() { --admission_waits; }
  admission_wait_scope(const admission_wait_scope&) = delete;
  admission_wait_scope& operator=(const admission_wait_scope&) = delete;
};

// Refuses a spawn that would add a wait past max_admission_waits, before it takes
// anything; the observer hears of it with the groups and priority it would have had.
void refuse_a_wait_too_many(std::uint32_t groups, std::int32_t priority) {
  if (admission_waits < max_admission_waits || !would_wait_for_admission(groups)) return;
  report([&](task_observer& observer) {
    observer.spawn_refused(view_of(current_task), groups, priority);
  });
  throw std::system_error(errc::too_many_admission_waits,
                          "spawn refused: too many spawns already wait for admission");
}

std::int32_t next_tree_id() {
  // Wraps instead of overflowing; trees are compared only for equality.
  tree_counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(tree_counter) + 1u);
  return tree_counter;
}

// Gives back a record that spawn took but never entered, so that an exception
// leaving spawn does not leak it in use and linked.
class untaken_on_unwind {
 public:
  untaken_on_unwind(task_t& task, task_t* current) : task_(&task), current_(current) {}
  untaken_on_unwind(const untaken_on_unwind&) = delete;
  untaken_on_unwind& operator=(const untaken_on_unwind&) = delete;
  ~untaken_on_unwind() {
    if (!task_) return;
    current_task = current_;
    unlink_from_chain(*task_);
    unbind_from_window(*task_);
    admission_ended(*task_);
    task_->admitted = false;
    leave_tree(*task_);
    task_->body = nullptr;
    task_->in_use = false;
    task_->live_generation.store(0, std::memory_order_release);
    record_freed(*task_);
  }
  void dismiss() { task_ = nullptr; }

 private:
  task_t* task_;
  task_t* current_;
};

// Ends a spawn whose spawner's timeout came while its child waited for admission:
// the child ends unrun, and the record is given back as the spawn unwinds.
[[noreturn]] void abandon_at_timeout(task_t& task) {
  report([&task](task_observer& observer) {
    observer.finished(view_of(task), true);
    observer.resumed(view_of(current_task));
  });
  throw_timeout();
}

}  // namespace

task_handle task_options_t::spawn(std::function<void()> body) const {
  if (!body) throw std::invalid_argument("spawn needs a body: the function is empty");
  refuse_inside_observer("spawn");
  require_ui_thread("spawn");
  refuse_a_wait_too_many(current_task ? current_task->groups : groups,
                         current_task ? current_task->priority : priority);
  window_binding* const binding = current_task ? nullptr : binding_for(window);
  task_t& task = take_record();
  const task_handle handle = task_handle_access::of(task);
  if (handle_out) *handle_out = handle;
  untaken_on_unwind release{task, current_task};
  task.cancelled = false;
  task.prev = nullptr;
  task.next = nullptr;
  // Out of any tree still, so no count changes: the spawned event sees this run's ends.
  set_joined(task, false);
  set_finished(task, false);
  task.body = std::move(body);
  task.groups = groups;
  task.priority = priority;
  task.synchronous = synchronous;
  task_t* const parent = current_task;
  task.spawner = parent;
  task.parked_at = GetTickCount64();
  if (parent) {
    task.tree_id = parent->tree_id;
    task.groups = parent->groups;
    task.synchronous = parent->synchronous;
    task.priority = parent->priority;
  } else {
    task.tree_id = next_tree_id();
  }
  enter_tree(task, parent);
  report([&task](task_observer& observer) {
    observer.spawned(view_of(task), view_of(current_task));
    if (current_task) observer.parked(view_of(current_task), park_reason::spawn);
  });
  bind_to_window(task, window, binding);
  if (parent) {
    parent->parked_as = park_reason::spawn;
    parent->parked_at = task.parked_at;
  }
  if (!try_admit(task)) {
    report([&task](task_observer& observer) { observer.waiting_for_admission(view_of(task)); });
    task_t* const saved = current_task;
    current_task = nullptr;
    bool timed_out = false;
    {
      admission_wait_scope counted;
      const admission_deadline deadline{saved};
      if (!deadline.came()) {
        pump_messages_until([&] { return try_admit(task) || deadline.came(); });
      }
      timed_out = deadline.came() && !task.admitted;
    }
    current_task = saved;
    if (timed_out) abandon_at_timeout(task);
  }
  report([&task](task_observer& observer) {
    if (task.admitted) observer.admitted(view_of(task));
  });
  enter_task(&task);
  report([](task_observer& observer) {
    if (current_task) observer.resumed(view_of(current_task));
  });
  release.dismiss();
  return handle;
}

bool try_admit(task_t& task) {
  registry_lock_off_ui_thread lock;
  if (!task.cancelled && admission_would_wait(task.groups)) return false;
  task.admitted = true;
  count_admitted(task);
  return true;
}

void pump_messages_until(std::function<bool()> done) {
  MSG message{};
  BOOL result;
  while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (done()) return;
  }
  if (result == 0) PostQuitMessage(static_cast<int>(message.wParam));
}

void enter_task(task_t* task) {
  refuse_inside_observer("enter_task");
  require_ui_thread("enter_task");
  if (!task) throw std::logic_error("enter_task needs a task");
  task_t* const self = running_task();
  if (self) {
    task->return_fiber = self->fiber;
  } else {
    task->return_fiber = ConvertThreadToFiber(nullptr);
    if (!task->return_fiber) {
      throw std::system_error(errc::no_fiber, "ConvertThreadToFiber failed: cannot enter a task");
    }
  }
  // Restores what was current rather than `self`: inside an admission wait that
  // is null, and must stay null so that clicks meanwhile start root tasks.
  task_t* const outer = current_task;
  current_task = task;
  publish_running_task(task);
  switch_to_fiber(task->fiber);
  // A task that has just ended drops its error here, after its finished event and
  // off its fiber, so that nothing its destructor does can meet the freed record.
  if (!task->in_use) task->error = nullptr;
  publish_running_task(self);
  current_task = outer;
  if (!self) ConvertFiberToThread();
}

}  // namespace tideloom
