#include "internal/deadlines.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "internal/deadline_waker.h"
#include "internal/operations.h"

namespace tideloom {

namespace {

// A binary min-heap by deadline and then by the order the waits began in; each
// record knows its slot, so leaving early is O(log n) too. Never destroyed, as
// parked waiters may outlive the registry at exit.
struct deadline_state {
  std::vector<task_t*> heap;
  std::uint64_t waits_begun = 0;
  // Waits begun after this one wait for the next WM_TIMER, so that a wait already
  // due when it begins lets every other message queued by then go first.
  std::uint64_t due_through_order = 0;
  // SetTimer is in effect (it repeats until killed), standing in for the waker ...
  bool timer_set = false;
  // ... or the waker is set ...
  bool waker_set = false;
  // ... and the next WM_TIMER of either comes at `timer_due`, the deadline it was armed for.
  bool timer_current = false;
  std::uint64_t timer_due = 0;
  // A WM_TIMER of our own is queued, for a deadline that was due when posted.
  bool post_queued = false;
};

deadline_state& deadlines() {
  static auto& state = *new deadline_state;
  return state;
}

std::uint64_t counter_frequency() noexcept {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<std::uint64_t>(value.QuadPart);
  }();
  return frequency;
}

// SetTimer's elapse for the time from now to `deadline`: whole milliseconds,
// rounded up, at least 1.
UINT timer_elapse_until(std::uint64_t deadline, std::uint64_t now) noexcept {
  if (deadline <= now) return 1;
  const std::uint64_t counts = deadline - now;
  const std::uint64_t frequency = counter_frequency();
  const std::uint64_t ms = counts / frequency * 1000 + ((counts % frequency) * 1000 + frequency - 1) / frequency;
  return static_cast<UINT>(std::clamp<std::uint64_t>(ms, 1, 0x7FFFFFFFu));
}

void disarm(deadline_state& state, HWND window) noexcept {
  if (state.timer_set) KillTimer(window, deadline_timer_id);
  if (state.waker_set) stop_deadline_wake();
  state.timer_set = state.waker_set = state.timer_current = false;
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

void take_out(task_t& task) noexcept {
  auto& heap = deadlines().heap;
  const std::size_t slot = task.sleep_slot;
  task.sleep_slot = not_sleeping;
  task_t* const last = heap.back();
  heap.pop_back();
  if (last == &task) return;
  put(heap, slot, last);
  sift_up(heap, slot);
  sift_down(heap, last->sleep_slot);
}

// Queues one WM_TIMER of our own unless one is queued: it comes at the next
// message, without the timer's 10 ms minimum. False when the post was lost.
bool post_due_deadline(deadline_state& state, HWND window) noexcept {
  if (state.post_queued) return true;
  state.post_queued = PostMessageW(window, WM_TIMER, deadline_timer_id, 0) != FALSE;
  return state.post_queued;
}

}  // namespace

deadline_point deadline_now() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return {static_cast<std::uint64_t>(now.QuadPart)};
}

deadline_point deadline_after(std::chrono::milliseconds timeout) noexcept {
  const std::uint64_t now = deadline_now().counts;
  if (timeout.count() <= 0) return {now};
  const std::uint64_t frequency = counter_frequency();
  const auto ms = static_cast<std::uint64_t>(timeout.count());
  // Past a quarter of the counter's range (centuries) every deadline is the same.
  constexpr std::uint64_t farthest = std::numeric_limits<std::uint64_t>::max() / 4;
  if (ms / 1000 >= farthest / frequency) return {now + farthest};
  return {now + ms / 1000 * frequency + ((ms % 1000) * frequency + 999) / 1000};
}

std::uint64_t milliseconds_until(deadline_point deadline) noexcept {
  const std::uint64_t now = deadline_now().counts;
  return deadline.counts > now ? timer_elapse_until(deadline.counts, now) : 0;
}

void reserve_deadline_room() {
  // Every waiter holds a record, so room for the whole registry lasts until it grows.
  auto& heap = deadlines().heap;
  if (heap.size() < heap.capacity()) return;
  heap.reserve(std::max(task_registry().size(), 2 * heap.capacity() + 1));
}

void add_deadline(task_t& task, deadline_point wake_at) noexcept {
  auto& state = deadlines();
  task.wake_at = wake_at.counts;
  task.sleep_order = ++state.waits_begun;
  state.heap.push_back(&task);
  sift_up(state.heap, state.heap.size() - 1);
  // Also when the earliest is unchanged: an arming that failed is tried again here.
  arm_from_earliest_deadline();
}

void remove_deadline(task_t& task) noexcept {
  const bool was_earliest = task.sleep_slot == 0;
  take_out(task);
  if (was_earliest) arm_from_earliest_deadline();
}

task_t* take_due_deadline(deadline_point now) noexcept {
  auto& heap = deadlines().heap;
  if (heap.empty() || heap.front()->wake_at > now.counts) return nullptr;
  if (heap.front()->sleep_order > deadlines().due_through_order) return nullptr;
  task_t* const task = heap.front();
  take_out(*task);
  return task;
}

void note_deadline_timer_came() noexcept {
  auto& state = deadlines();
  // Either our post has come, or the waker's, or the timer, which is then due a
  // whole period on.
  state.post_queued = false;
  state.timer_current = false;
  state.due_through_order = state.waits_begun;
}

void arm_from_earliest_deadline() noexcept {
  auto& state = deadlines();
  HWND const window = get_fiber_window();
  if (state.heap.empty()) {
    disarm(state, window);
    return;
  }
  const std::uint64_t deadline = state.heap.front()->wake_at;
  if (state.timer_current && state.timer_due == deadline) return;
  const std::uint64_t now = deadline_now().counts;
  if (deadline <= now && post_due_deadline(state, window)) return;
  // Also when the post was lost (a full queue): the waker, or the timer, then wakes what is due.
  if (wake_deadlines_at(window, deadline)) {
    if (state.timer_set) KillTimer(window, deadline_timer_id);
    state.timer_set = false;
    state.waker_set = state.timer_current = true;
    state.timer_due = deadline;
    return;
  }
  if (SetTimer(window, deadline_timer_id, timer_elapse_until(deadline, now), nullptr)) {
    state.timer_set = state.timer_current = true;
    state.timer_due = deadline;
    return;
  }
  // No timer to be had: a post makes the handler wake what is due and try again;
  // should that be lost too, the next change of the heap tries again.
  state.timer_current = false;
  post_due_deadline(state, window);
}

}  // namespace tideloom
