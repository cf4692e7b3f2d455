// The runtime's own operations behind its public face: what its files share,
// and what its tests and tools that drive the insides call.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "lowest_set.h"
#include "record.h"

namespace tideloom {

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

// Turns a pending mark on a just-resumed task into its stored error or a cancel_t.
void deliver_cancellation(task_t& task);
// Thread procedure of run_blocking; its parameter is the task it serves.
unsigned WINAPI blocking_thread_proc(void* parameter);
// How many threads of blocking work run now, or are about to start; safe from any thread.
std::size_t live_blocking_threads();

// Takes the task out of its chain, joining its neighbours to each other.
void unlink_from_chain(task_t& task);

// Under registry_lock: takes the first free record in registry order, or returns
// null when none is free.
task_t* take_first_free_record();
// Under registry_lock, before a record is made: room for `records` in the index;
// may throw std::bad_alloc, changing nothing.
void reserve_index_for(std::size_t records);
// Under registry_lock: files a record just appended to the registry at `position`.
void record_appended(task_t& record, std::size_t position) noexcept;
// Files a record whose in_use was just cleared as free.
void record_freed(task_t& record) noexcept;

// Makes a freshly taken record a member of its parent's tree, linked right after
// the parent, or the root of a new tree of its own groups and priority. May throw
// std::bad_alloc before changing anything (the first tree of a new mask or priority).
void enter_tree(task_t& task, task_t* parent);
// Files what enter_tree left for the run's start, as a scheduling pass may run
// while the entered task waits for admission. Must come before that wait.
void before_admission_wait(task_t& task) noexcept;
// Takes a record that leaves use out of its tree; its links must be clear.
void leave_tree(task_t& task) noexcept;

// Sets the task's joined or finished, keeping its tree's count of members not done.
inline void set_joined(task_t& task, bool joined) noexcept {
  if (task.joined == joined) return;
  task.joined = joined;
  if (!task.finished) task.index.done_changed(joined);
}
inline void set_finished(task_t& task, bool finished) noexcept {
  if (task.finished == finished) return;
  task.finished = finished;
  if (!task.joined) task.index.done_changed(finished);
}
// How many members of the task's tree have neither joined nor finished; the task
// must be in use.
std::uint32_t members_not_done(const task_t& member) noexcept;
// Clears the task's cancelled, so that later claims may mark it again.
void clear_mark(task_t& task) noexcept;
// Marks the task cancelled. Must be called on the UI thread: a background thread
// sets `cancelled` alone, and the index takes up such a mark later.
void mark_cancelled(task_t& task) noexcept;
// False when every member of the task's chain is marked already, so that marking
// the chain would change nothing; true when some member may not be.
bool chain_may_hold_unmarked(const task_t& member) noexcept;

// Under registry_lock: counts an admitted record in use; undone by admission_ended.
void count_admitted(task_t& task) noexcept;
void admission_ended(task_t& task) noexcept;

// Whether a foreign task in use of higher priority shares a group with `mask`;
// `claimant`'s own tree is never foreign.
bool claim_refused(std::uint32_t mask, std::int32_t priority, const task_t* claimant);
// Marks every foreign task in use that shares a group with `mask` and is not marked
// yet, telling the installed observer in registry order. Must follow a claim at
// `priority` that claim_refused let stand.
void mark_claimed(std::uint32_t mask, std::int32_t priority, const task_t* claimant) noexcept;
// preempt for a claimant already known, without its checks: must be called on the
// UI thread outside any observer event, with `claimant` the running task or null.
bool claim(std::uint32_t mask, std::int32_t priority, const task_t* claimant);

// The lowest registry position at or after `from` holding the tail of a chain
// whose members have all joined or finished, or lowest_set::none.
std::size_t next_complete_tail(std::size_t from) noexcept;

// Recomputes every aggregate of the index from the registry (the invariants listed
// in task_index.h) and describes the first that disagrees; empty when all hold.
// Must be called while no index operation is under way: on the UI thread, or on
// another while the UI thread has settled idle in its message loop.
std::string verify_index();

// For a platform call whose failure the runtime cannot work around.
[[noreturn]] inline void throw_platform_failure(const char* what) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
}

// Set on the thread that made the scheduler window, the UI thread.
extern constinit thread_local bool owns_fiber_window;
// Set once the scheduler window exists.
extern std::atomic<bool> fiber_window_made;

// Throws the std::logic_error of require_ui_thread, naming `operation`.
[[noreturn]] void throw_off_ui_thread(const char* operation);

// Throws std::logic_error unless the calling thread is the one that owns the
// scheduler window (any thread before it exists). `operation` names the caller.
inline void require_ui_thread(const char* operation) {
  if (owns_fiber_window || !fiber_window_made.load(std::memory_order_acquire)) return;
  throw_off_ui_thread(operation);
}
// Whether the calling thread owns the scheduler window; false everywhere before it exists.
inline bool on_ui_thread() noexcept { return owns_fiber_window; }

inline registry_guard::registry_guard() : held_(!on_ui_thread()) {
  if (held_) EnterCriticalSection(&registry_lock());
}

inline registry_guard::~registry_guard() {
  if (held_) LeaveCriticalSection(&registry_lock());
}

// Queues a scheduling pass; a failed post is left to the next scheduler message.
void post_schedule();

// Switches to `target`, carrying the C++ runtime's exception state with the
// fiber that leaves. Must be called on the UI thread, on a fiber.
void switch_to_fiber(LPVOID target) noexcept;
// Gives a task fiber that starts an empty exception state. Must be called first on it.
void start_fiber_exception_state() noexcept;

// The record at `address` if the registry holds one there; never dereferences it first.
task_t* known_record(LPARAM address);
// Appends a new record to the registry. Must be called under registry_lock.
task_t& add_record(std::unique_ptr<task_t> record);

// The task that `address` names if its blocking work has ended and it has not
// been resumed since; consumes that resume. Must be called on the UI thread.
task_t* take_due_resume(LPARAM address);
// Queues the resume of a task whose blocking work has ended; one that cannot be
// posted is kept for the next scheduler message. Safe from any thread.
void post_resume(task_t& task) noexcept;

// Resumes the tasks whose WM_TASK_RESUME could not be posted. Must be called on
// the UI thread, by the scheduler window's procedure.
void resume_tasks_whose_resume_was_lost();

// Set while the calling thread is inside an observer event.
extern constinit thread_local bool inside_observer_event;

// Hands the installed observer to `event`, which tells it of one decision; with
// none installed this costs one branch and evaluates nothing inside `event`.
template <class Event>
inline void report(Event&& event) noexcept {
  if (installed_task_observer) [[unlikely]] {
    inside_observer_event = true;
    event(*installed_task_observer);
    inside_observer_event = false;
  }
}

[[noreturn]] void throw_called_from_observer(const char* operation);

// What the UI thread runs now of the program's own code called by the runtime from
// inside a decision (the failure handler, the stop callbacks of a mark), or null.
// Atomic only because other threads read it on their way to being refused.
extern std::atomic<const char*> program_callback_running;
[[noreturn]] void throw_called_from_program_callback(const char* operation);

// Names `callback` as running for its scope. UI thread only; scopes do not nest.
class program_callback_scope {
 public:
  explicit program_callback_scope(const char* callback) noexcept {
    program_callback_running.store(callback, std::memory_order_relaxed);
  }
  ~program_callback_scope() { program_callback_running.store(nullptr, std::memory_order_relaxed); }
  program_callback_scope(const program_callback_scope&) = delete;
  program_callback_scope& operator=(const program_callback_scope&) = delete;
};

// Throws std::logic_error, before anything changes, when called from inside an
// observer event, the failure handler or a stop callback of a mark; `operation`
// names the caller. Outside all of them this costs two branches.
inline void refuse_inside_observer(const char* operation) {
  if (installed_task_observer && inside_observer_event) [[unlikely]] {
    throw_called_from_observer(operation);
  }
  if (program_callback_running.load(std::memory_order_relaxed) && on_ui_thread()) [[unlikely]] {
    throw_called_from_program_callback(operation);
  }
}

// The first member of `from`'s chain that `test` accepts, looking from `from`
// toward the tail and then toward the root; null when none does.
template <class Member, class Test>
Member* find_in_chain(Member& from, Test test) {
  for (Member* member = &from; member; member = member->next) {
    if (test(*member)) return member;
  }
  for (Member* member = from.prev; member; member = member->prev) {
    if (test(*member)) return member;
  }
  return nullptr;
}

// Calls `visit` on every member of `from`'s chain, in find_in_chain's order.
template <class Member, class Visit>
void for_each_in_chain(Member& from, Visit visit) {
  find_in_chain(from, [&visit](Member& member) {
    visit(member);
    return false;
  });
}

// Sets `cancelled` with `reason` unless a mark is pending, which keeps its own
// reason; true when this call set it. Touches no index, so any thread may call it.
inline bool set_mark(task_t& task, const cancel_reason& reason) noexcept {
  if (task.cancelled.exchange(true, std::memory_order_acq_rel)) return false;
  task.mark_reason = reason;
  return true;
}
// Sets the task's mark for `reason` unless one is pending, which keeps its own
// reason; then asks the stoppable work it runs to stop, or wakes it from its sleep.
// True when this call made the mark. Must be called on the UI thread.
bool mark_cancelled(task_t& task, const cancel_reason& reason) noexcept;
// Marks every member of `member`'s chain cancelled, telling the observer first of
// each one not marked yet, as marked by `by`; true when one was not marked yet.
bool mark_chain_cancelled(task_t& member, const task_t* by, cancel_cause cause = cancel_cause::chain) noexcept;
// The cancel_t that a claim refused at `priority` for `mask` throws, naming the
// first refuser in registry order.
cancel_t refusal(std::uint32_t mask, std::int32_t priority, const task_t* self);
// Tells the observer and the installed failure handler that the body of `task`
// ended with `error`. Must be called on the task's fiber.
void report_failure(task_t& task, std::exception_ptr error) noexcept;

// The id of the scheduler window's one timer, due at the earliest sleeper's deadline.
inline constexpr UINT_PTR sleep_timer_id = 1;
// Takes the earliest sleeper out of the heap if its deadline is at or before `now`;
// null otherwise. Must be called on the UI thread.
task_t* take_due_sleeper(std::uint64_t now) noexcept;
// Arms the timer for the earliest sleeper, or kills it when none sleeps; a timer
// that cannot be armed is replaced by a posted WM_TIMER. `fired`: called after the
// timer's WM_TIMER. UI thread only.
void arm_sleep_timer(bool fired) noexcept;
// Takes a marked sleeper out of the heap and queues its resume. UI thread only.
void wake_sleeper_early(task_t& task) noexcept;

// Gathers the resumes of the sleepers that one marking wakes into one
// WM_TASK_RESUME (LPARAM 0), posted as the scope ends: under Wine each post and
// its retrieval cost a server round trip. UI thread only; scopes do not nest.
class wake_batch {
 public:
  wake_batch() noexcept;
  ~wake_batch();
  wake_batch(const wake_batch&) = delete;
  wake_batch& operator=(const wake_batch&) = delete;
};
// Queues the resume of a sleeper just taken out of the heap: in the batch being
// gathered, or by a message of its own outside any. UI thread only.
void queue_resume_of_woken_sleeper(task_t& task) noexcept;
// The next sleeper of the oldest batch whose message came; null once that batch
// is done. UI thread only, for the message of LPARAM 0.
task_t* next_woken_sleeper() noexcept;

// Gives the thread back to the fiber that entered `task`, telling the observer why;
// returns once the task is entered again. Must be called on `task`'s own fiber.
void park(task_t& task, park_reason reason) noexcept;

// At exit: takes out of `records`, and so keeps alive, every record that a
// background thread still serves. Must be called by the registry's destruction.
void keep_records_of_live_threads(std::vector<std::unique_ptr<task_t>>& records);

}  // namespace tideloom
