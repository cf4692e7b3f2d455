#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tideloom/event.h>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

// One event's link to a wait on it; lives in the waiting task's frame.
struct event_waiter_node {
  event_wait* wait = nullptr;
  std::size_t index = 0;
  event_waiter_node* prev = nullptr;
  event_waiter_node* next = nullptr;
  bool linked = false;
};

struct event_access {
  // Links `node` unless the event is set already; false when it is.
  static bool link(event& target, event_waiter_node& node) {
    std::lock_guard lock{target.mutex_};
    if (target.is_set()) return false;
    node.next = target.waiters_;
    if (node.next) node.next->prev = &node;
    target.waiters_ = &node;
    node.linked = true;
    return true;
  }
  static void unlink(event& target, event_waiter_node& node) {
    std::lock_guard lock{target.mutex_};
    if (!node.linked) return;
    if (node.prev) node.prev->next = node.next;
    else target.waiters_ = node.next;
    if (node.next) node.next->prev = node.prev;
    node.linked = false;
  }
};

namespace {

constexpr std::size_t none_set = static_cast<std::size_t>(-1);

// The task that may wait: a task's fiber, not synchronous.
task_t& task_that_waits() {
  refuse_inside_observer("event wait");
  task_t* const task = running_task();
  if (!task || task->synchronous) {
    throw std::logic_error("an event wait must be called on the fiber of a task that is not synchronous");
  }
  return *task;
}

// Waits on `events` until one is set, a mark, the task's timeout or `until`
// (none_set); returns the index of the event set.
std::size_t wait_on(std::initializer_list<event*> events, std::uint64_t until) {
  if (events.size() == 0) throw std::invalid_argument("wait_any needs at least one event");
  task_t& task = task_that_waits();
  deliver_timeout(task);
  const auto first_set = std::find_if(events.begin(), events.end(), [](event* e) { return e->is_set(); });
  if (first_set != events.end()) {
    deliver_cancellation(task);
    return static_cast<std::size_t>(first_set - events.begin());
  }
  reserve_deadline_room();
  // A wait on a few events needs no allocation.
  event_waiter_node few[4];
  std::vector<event_waiter_node> many(events.size() > 4 ? events.size() : 0);
  event_waiter_node* const nodes = many.empty() ? few : many.data();
  if (!claim(task.groups, task.priority, &task)) throw refusal(task.groups, task.priority, &task);
  unflag_cancelled(task);
  event_wait wait;
  wait.task = &task;
  const auto unlink_all = [&] {
    std::size_t i = 0;
    for (event* e : events) event_access::unlink(*e, nodes[i++]);
  };
  std::size_t i = 0;
  for (event* e : events) {
    nodes[i].wait = &wait;
    nodes[i].index = i;
    if (!event_access::link(*e, nodes[i])) {
      // Set while the others were linked: no park, unless the set of one linked
      // already ended the wait and queued the resume, which the park then meets.
      if (wait.ended.exchange(true, std::memory_order_acq_rel)) break;
      unlink_all();
      return i;
    }
    ++i;
  }
  task.event_waiting = &wait;
  park_until(task, wait_kind::event, park_reason::event, until);
  task.event_waiting = nullptr;
  unlink_all();
  deliver_cancellation(task);
  return wait.which;
}

}  // namespace

void event::set() {
  std::lock_guard lock{mutex_};
  set_.store(true, std::memory_order_release);
  for (event_waiter_node* node = std::exchange(waiters_, nullptr); node;) {
    event_waiter_node* const next = node->next;
    node->linked = false;
    event_wait& wait = *node->wait;
    // Once the resume is queued the node's frame may go: it is not touched again.
    if (!wait.ended.exchange(true, std::memory_order_acq_rel)) {
      wait.which = node->index;
      resume_ended_wait(*wait.task);
    }
    node = next;
  }
}

void event::reset() {
  std::lock_guard lock{mutex_};
  set_.store(false, std::memory_order_release);
}

void event::wait() { wait_on({this}, no_deadline); }

bool event::wait_for(std::chrono::milliseconds timeout) {
  return wait_on({this}, deadline_after(timeout).counts) != none_set;
}

std::size_t wait_any(std::initializer_list<event*> events) { return wait_on(events, no_deadline); }

std::optional<std::size_t> wait_any_for(std::initializer_list<event*> events,
                                        std::chrono::milliseconds timeout) {
  const std::size_t which = wait_on(events, deadline_after(timeout).counts);
  if (which == none_set) return std::nullopt;
  return which;
}

}  // namespace tideloom
