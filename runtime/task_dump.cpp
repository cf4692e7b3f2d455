/*
 * Writes a text snapshot of the tasks in use, one line each in registry order, followed by their
 * count. The time and the running task are read once and passed to every line, so the ages in one
 * dump share the same reference point. Fields that do not apply are written as a dash.
 */
#include <ostream>

#include <tideloom/diagnostics.h>

#include "internal/operations.h"

namespace tideloom {

namespace {

const char* park_name(park_reason reason) noexcept {
  switch (reason) {
    case park_reason::join: return "join";
    case park_reason::blocking_work: return "blocking_work";
    case park_reason::spawn: return "spawn";
    case park_reason::sleep: return "sleep";
    case park_reason::event: return "event";
    case park_reason::yield: return "yield";
  }
  return "?";
}

const char* cause_name(cancel_cause cause) noexcept {
  switch (cause) {
    case cancel_cause::claim: return "claim";
    case cancel_cause::chain: return "chain";
    case cancel_cause::failed_work: return "failed_work";
    case cancel_cause::refused: return "refused";
    case cancel_cause::requested: return "requested";
    case cancel_cause::window_destroyed: return "window_destroyed";
    case cancel_cause::timeout: return "timeout";
  }
  return "?";
}

// The order of the tests matters: parked_as keeps its value after a task resumes, so it is
// consulted only once running and waiting for admission are ruled out.
const char* state_of(const task_t& task, const task_t* running) noexcept {
  if (&task == running) return "running";
  if (!task.admitted) return "admission";
  return park_name(task.parked_as);
}

// From 1000 to 1450 gives 450; a start later than now gives 0 instead of wrapping.
std::uint64_t elapsed(std::uint64_t since, std::uint64_t now) noexcept {
  return now > since ? now - since : 0;
}

void write_line(std::ostream& out, const task_t& task, const task_t* running, std::uint64_t now) {
  out << "task #" << task.index.position() << " tree=" << task.tree_id << " spawner=";
  if (task.spawner) {
    out << '#' << task.spawner->index.position();
  } else {
    out << '-';
  }
  // std::hex stays set on the stream, so without restoring the flags a priority of 16 would be
  // written as 10.
  const auto flags = out.flags();
  out << " groups=0x" << std::hex << task.groups;
  out.flags(flags);
  out << " priority=" << task.priority << " state=" << state_of(task, running) << " since=";
  // Unread (0) for a spawner whose child runs without having parked yet.
  if (&task == running || task.parked_at == 0) {
    out << '-';
  } else {
    out << elapsed(task.parked_at, now) << "ms";
  }
  out << " mark=";
  if (task.cancelled.load(std::memory_order_acquire)) {
    // Loaded once, so that cause, tree and priority come from the same mark.
    const cancel_reason reason = task.mark_reason.load();
    out << cause_name(reason.cause) << "(tree=" << reason.tree << ",priority=" << reason.priority
        << ')';
  } else {
    out << '-';
  }
  out << " wakes_in=";
  if (task.sleep_slot != not_sleeping) {
    out << milliseconds_until(deadline_point{task.wake_at}) << "ms";
  } else {
    out << '-';
  }
  // A dash covers both work that does not hear stops and work not yet asked to stop.
  out << " stop=" << (task.work_hears_stop && task.work_stop.stop_requested() ? "requested" : "-");
  out << " window=";
  if (task.window) {
    out << task.window.value;
  } else {
    out << '-';
  }
  out << '\n';
}

}  // namespace

void dump_tasks(std::ostream& out) {
  require_ui_thread("dump_tasks");
  const std::uint64_t now = GetTickCount64();
  const task_t* const running = running_task();
  std::size_t in_use = 0;
  for (const auto& record : task_registry()) {
    // A record stays in the registry after its task finishes, so the positions shown can have
    // gaps.
    if (!record->in_use) continue;
    ++in_use;
    write_line(out, *record, running, now);
  }
  out << "tasks in use: " << in_use << '\n';
}

}  // namespace tideloom
