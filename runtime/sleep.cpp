#include <algorithm>
#include <limits>
#include <stdexcept>

#include "internal/operations.h"

namespace tideloom {

namespace {

// The sleeping tasks, a binary min-heap by deadline and then by the order the
// sleeps began in; each record knows its slot, so ending a sleep early is
// O(log n) too. Touched only on the UI thread; never destroyed, as parked
// sleepers may outlive the registry at exit.
struct sleepers_state {
  std::vector<task_t*> heap;
  std::uint64_t sleeps_begun = 0;
  // The deadline the timer is armed for, while it is.
  bool armed = false;
  std::uint64_t armed_for = 0;
};

sleepers_state& sleepers() {
  static auto& state = *new sleepers_state;
  return state;
}

bool wakes_before(const task_t* a, const task_t* b) noexcept {
  return a->wake_at != b->wake_at ? a->wake_at < b->wake_at : a->sleep_order < b->sleep_order;
}

void put(std::vector<task_t*>& heap, std::size_t slot, task_t* task) noexcept {
  heap[slot] = task;
  task->sleep_slot = slot;
}

void sift_up(std::vector<task_t*>& heap, std::size_t slot) noexcept {
  task_t* const task = heap[slot];
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!wakes_before(task, heap[parent])) break;
    put(heap, slot, heap[parent]);
    slot = parent;
  }
  put(heap, slot, task);
}

void sift_down(std::vector<task_t*>& heap, std::size_t slot) noexcept {
  task_t* const task = heap[slot];
  const std::size_t size = heap.size();
  for (;;) {
    std::size_t child = 2 * slot + 1;
    if (child >= size) break;
    if (child + 1 < size && wakes_before(heap[child + 1], heap[child])) ++child;
    if (!wakes_before(heap[child], task)) break;
    put(heap, slot, heap[child]);
    slot = child;
  }
  put(heap, slot, task);
}

void remove_sleeper(task_t& task) noexcept {
  auto& heap = sleepers().heap;
  const std::size_t slot = task.sleep_slot;
  task.sleep_slot = not_sleeping;
  task_t* const last = heap.back();
  heap.pop_back();
  if (last == &task) return;
  put(heap, slot, last);
  sift_up(heap, slot);
  sift_down(heap, last->sleep_slot);
}

// Room for one more sleeper, made before anything changes: every sleeper holds a
// record, so room for the whole registry lasts until it grows.
void reserve_sleeper_room() {
  auto& heap = sleepers().heap;
  if (heap.size() < heap.capacity()) return;
  heap.reserve(std::max(task_registry().size(), 2 * heap.capacity() + 1));
}

DWORD inline_milliseconds(std::chrono::milliseconds duration) {
  constexpr auto longest = static_cast<std::chrono::milliseconds::rep>(0xFFFFFFFEu);
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, longest));
}

}  // namespace

task_t* take_due_sleeper(std::uint64_t now) noexcept {
  auto& heap = sleepers().heap;
  if (heap.empty() || heap.front()->wake_at > now) return nullptr;
  task_t* const task = heap.front();
  remove_sleeper(*task);
  return task;
}

void arm_sleep_timer(bool fired) noexcept {
  auto& state = sleepers();
  HWND const window = get_fiber_window();
  if (state.heap.empty()) {
    if (state.armed || fired) KillTimer(window, sleep_timer_id);
    state.armed = false;
    return;
  }
  // A periodic timer that just fired is due a whole period on: arm it afresh.
  if (fired) state.armed = false;
  const std::uint64_t deadline = state.heap.front()->wake_at;
  if (state.armed && state.armed_for == deadline) return;
  const std::uint64_t now = GetTickCount64();
  const std::uint64_t wait = deadline > now ? deadline - now : 0;
  const UINT elapse = static_cast<UINT>(std::min<std::uint64_t>(wait, 0x7FFFFFFFu));
  if (wait > 0 && SetTimer(window, sleep_timer_id, elapse, nullptr)) {
    state.armed = true;
    state.armed_for = deadline;
    return;
  }
  // Due already, or no timer to be had: a WM_TIMER of our own makes the handler
  // wake what is due and try the timer again.
  state.armed = false;
  PostMessageW(window, WM_TIMER, sleep_timer_id, 0);
}

void wake_sleeper_early(task_t& task) noexcept {
  remove_sleeper(task);
  queue_resume_of_woken_sleeper(task);
}

void sleep_for(std::chrono::milliseconds duration) {
  refuse_inside_observer("sleep_for");
  if (!IsThreadAFiber()) {
    Sleep(inline_milliseconds(duration));
    return;
  }
  task_t* const task = static_cast<task_t*>(GetFiberData());
  if (!task) throw std::logic_error("sleep_for must be called on a task's fiber");
  if (task->synchronous) {
    Sleep(inline_milliseconds(duration));
    return;
  }
  reserve_sleeper_room();
  if (!claim(task->groups, task->priority, task)) throw refusal(task->groups, task->priority, task);
  clear_mark(*task);
  auto& state = sleepers();
  task->wake_at = GetTickCount64() + static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  task->sleep_order = ++state.sleeps_begun;
  state.heap.push_back(task);
  sift_up(state.heap, state.heap.size() - 1);
  if (state.heap.front() == task) arm_sleep_timer(false);
  park(*task, park_reason::sleep);
  // Woken by a mark or by its deadline, the task has left the heap already.
  deliver_cancellation(*task);
}

}  // namespace tideloom
