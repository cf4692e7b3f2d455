/*
 * Turns the runtime's observer calls into a growing list of timed decisions, and puts those
 * decisions into words. Each event goes through keep, which takes the lock, does nothing once a
 * decision has been lost, and otherwise runs a small lambda; the lambda looks up task ids and, for
 * a decision, ends in add, which stamps the time and appends. An id is the task's position in
 * tasks_ plus one, and id_by_record_ maps a record to the latest id it was given. The readers
 * return copies made under the same lock, and the free functions at the end work on such copies
 * alone.
 */
#include "decision_recorder.h"

#include <exception>
#include <new>
#include <utility>

#include "internal/record.h"

namespace tideloom::trace {

namespace {

// What `error` says; empty for none.
std::string exception_text(const std::exception_ptr& error) {
  // A null pointer has to be turned away here, because std::rethrow_exception requires a non-null
  // one.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    // The text must not be empty: callers take an empty string to mean that there was no
    // exception.
    return "an exception of a type the trace does not know";
  }
}

// What the exception a task's record holds says; empty when it holds none.
std::string held_exception_text(task_view task) {
  // A task without a record gives an empty text too, so finished treats it like one that holds no
  // exception.
  const task_t* const record = record_of(task);
  return record ? exception_text(record->error) : std::string{};
}

}  // namespace

decision_recorder::decision_recorder(std::function<std::uint64_t()> clock,
                                     std::function<std::string(task_view)> name_of,
                                     std::function<void()> before_each)
    : clock_(std::move(clock)), name_of_(std::move(name_of)), before_each_(std::move(before_each)) {}

// Runs with the lock held, inside keep. A null view and a task whose spawn was not seen both give
// 0, so a result must be checked before it is used as an index.
int decision_recorder::id_of(task_view task) const {
  if (!task) return 0;
  const auto found = id_by_record_.find(task);
  return found == id_by_record_.end() ? 0 : found->second;
}

void decision_recorder::add(decision made) {
  // The hook runs before the clock is read, so if it takes time, the decision's time includes it.
  if (before_each_) before_each_();
  made.ms = clock_();
  decisions_.push_back(made);
}

// Only std::bad_alloc is caught. Since the function is noexcept, anything else thrown by the
// clock, the naming function or the hook ends the program through std::terminate.
template <typename Record>
void decision_recorder::keep(decision_kind kind, task_view task, const Record& record) noexcept {
  std::lock_guard lock{mutex_};
  // The first loss closes the recorder for good: events after it change neither the tasks, the
  // decisions nor the failures.
  if (loss_) return;
  try {
    record();
  } catch (const std::bad_alloc&) {
    loss_ = lost_decision{clock_(), kind, id_of(task)};
  }
}

void decision_recorder::spawned(task_view task, task_view parent) noexcept {
  keep(decision_kind::spawned, task, [&] {
    // The id is the index the new entry will have, plus one: with two tasks kept, the next is 3
    // and sits at tasks_[2]. Entries must therefore never be removed or reordered.
    const int id = static_cast<int>(tasks_.size()) + 1;
    tasks_.push_back({id, name_of_(task), id_of(parent), task.tree(), task.groups(),
                      task.priority(), {}});
    // Assignment rather than insertion, so that a reused record points to its new task from here
    // on; an insert would leave it with the old task's id.
    id_by_record_[task] = id;
    add({.kind = decision_kind::spawned, .task = id});
  });
}

void decision_recorder::note(decision_kind kind, task_view task) noexcept {
  keep(kind, task, [&] { add({.kind = kind, .task = id_of(task)}); });
}

void decision_recorder::waiting_for_admission(task_view task) noexcept {
  note(decision_kind::waiting_for_admission, task);
}

void decision_recorder::admitted(task_view task) noexcept { note(decision_kind::admitted, task); }

void decision_recorder::claimed(task_view claimer, std::uint32_t groups,
                                std::int32_t priority, task_view refused_by) noexcept {
  // A refuser is what tells the two outcomes apart: a null refused_by means the claim was granted,
  // and id_of then leaves `other` at 0.
  const decision_kind kind = refused_by ? decision_kind::claim_refused : decision_kind::claim_granted;
  keep(kind, claimer, [&] {
    add({.kind = kind,
         .task = id_of(claimer),
         .other = id_of(refused_by),
         .groups = groups,
         .priority = priority});
  });
}

void decision_recorder::marked_cancelled(task_view task, task_view by,
                                         cancel_cause cause) noexcept {
  keep(decision_kind::marked_cancelled, task, [&] {
    add({.kind = decision_kind::marked_cancelled,
         .task = id_of(task),
         .other = id_of(by),
         .cause = cause});
  });
}

void decision_recorder::parked(task_view task, park_reason reason) noexcept {
  keep(decision_kind::parked, task,
       [&] { add({.kind = decision_kind::parked, .task = id_of(task), .reason = reason}); });
}

void decision_recorder::resumed(task_view task) noexcept { note(decision_kind::resumed, task); }

void decision_recorder::finished(task_view task, bool cancelled) noexcept {
  keep(decision_kind::finished, task, [&] {
    const int id = id_of(task);
    // A failure the body let through was kept when it was heard.
    if (cancelled && id != 0 && tasks_[static_cast<std::size_t>(id) - 1].ended_by.empty()) {
      std::string what = held_exception_text(task);
      if (!what.empty()) {
        // The list takes a copy first, as the next line moves the text away.
        failures_.push_back({clock_(), id, what});
        tasks_[static_cast<std::size_t>(id) - 1].ended_by = std::move(what);
      }
    }
    add({.kind = decision_kind::finished, .task = id, .cancelled = cancelled});
  });
}

void decision_recorder::failed(task_view task, std::exception_ptr error) noexcept {
  // No decision is added here. The kind only says what to report as lost if memory runs out; the
  // finish itself is recorded by finished.
  keep(decision_kind::finished, task, [&] {
    const int id = id_of(task);
    std::string what = exception_text(error);
    // An exception with an empty message is not kept, just as finished skips an empty text.
    if (id == 0 || what.empty()) return;
    failures_.push_back({clock_(), id, what});
    tasks_[static_cast<std::size_t>(id) - 1].ended_by = std::move(what);
  });
}

void decision_recorder::spawn_refused(task_view spawner, std::uint32_t groups,
                                      std::int32_t priority) noexcept {
  // The empty view makes a loss here report task 0, as the refused spawn never became a task.
  keep(decision_kind::spawn_refused, {}, [&] {
    add({.kind = decision_kind::spawn_refused,
         .other = id_of(spawner),
         .groups = groups,
         .priority = priority});
  });
}

std::vector<task_entry> decision_recorder::tasks() const {
  std::lock_guard lock{mutex_};
  return tasks_;
}

std::vector<decision> decision_recorder::decisions() const {
  std::lock_guard lock{mutex_};
  return decisions_;
}

std::size_t decision_recorder::task_count() const {
  std::lock_guard lock{mutex_};
  return tasks_.size();
}

// `seen` works as a reader's cursor: with five failures kept, a reader that has handled three
// passes 3 and gets the fourth and fifth. A cursor at or past the end gives an empty list.
std::vector<task_failure> decision_recorder::failures_after(std::size_t seen) const {
  std::lock_guard lock{mutex_};
  if (seen >= failures_.size()) return {};
  return {failures_.begin() + static_cast<std::ptrdiff_t>(seen), failures_.end()};
}

std::optional<lost_decision> decision_recorder::loss() const {
  std::lock_guard lock{mutex_};
  return loss_;
}

std::string group_list(std::uint32_t groups) {
  std::vector<std::string> names;
  // The loop visits the 32 bits from the lowest up and ends when the shift pushes the single bit
  // out, leaving 0.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (groups & bit) names.push_back(std::to_string(bit));
  }
  if (names.empty()) return "no group";
  std::string text = names.size() == 1 ? "group " : "groups ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the last name is joined by "and": a mask of 13 has the bits 1, 4 and 8, and reads
    // "groups 1, 4 and 8".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string tree_groups_and_priority(const task_entry& task) {
  return "tree " + std::to_string(task.tree) + ", " + group_list(task.groups) + ", priority " +
         std::to_string(task.priority);
}

std::string task_label(const std::vector<task_entry>& tasks, int id) {
  // Ids start at 1 and index id - 1. The check lets callers pass 0, or an id newer than their copy
  // of the tasks.
  if (id < 1 || static_cast<std::size_t>(id) > tasks.size()) return "?";
  return tasks[static_cast<std::size_t>(id) - 1].name + "#" + std::to_string(id);
}

const char* to_text(decision_kind kind) { return row_of(kind).name; }

const char* to_text(park_reason reason) {
  switch (reason) {
    case park_reason::join: return "join";
    case park_reason::blocking_work: return "blocking work";
    case park_reason::spawn: return "spawn";
    case park_reason::sleep: return "sleep";
    case park_reason::event: return "event";
    case park_reason::yield: return "yield";
  }
  return "?";
}

const char* to_text(cancel_cause cause) {
  switch (cause) {
    case cancel_cause::claim: return "claim";
    case cancel_cause::chain: return "chain";
    case cancel_cause::failed_work: return "failed work";
    case cancel_cause::refused: return "refused claim";
    case cancel_cause::requested: return "requested";
    case cancel_cause::window_destroyed: return "window destroyed";
    case cancel_cause::timeout: return "timeout";
  }
  return "?";
}

std::string claim_text(std::uint32_t groups, std::int32_t priority) {
  return group_list(groups) + " at priority " + std::to_string(priority);
}

std::string describe(const lost_decision& lost) {
  return "the trace's recorder could not keep the decision at " + std::to_string(lost.ms) +
         " ms (" + to_text(lost.kind) + (lost.task ? " of task " + std::to_string(lost.task) : "") +
         ")";
}

std::string describe(const decision& made, const std::vector<task_entry>& tasks) {
  std::string text = std::to_string(made.ms) + " " + task_label(tasks, made.task) + " ";
  // Kinds with a fixed phrase are done here; the switch below handles those whose words depend on
  // the decision's details.
  if (const char* phrase = row_of(made.kind).phrase) return text + phrase;
  switch (made.kind) {
    case decision_kind::spawned: {
      // at() throws std::out_of_range for a task that `tasks` does not hold, so the two lists must
      // belong together; the other cases fall back to "?".
      const task_entry& task = tasks.at(static_cast<std::size_t>(made.task) - 1);
      text += "spawned";
      if (task.parent) text += " by " + task_label(tasks, task.parent);
      return text + ": " + tree_groups_and_priority(task);
    }
    case decision_kind::claim_granted: return text + "claims " + claim_text(made.groups, made.priority) + ": granted";
    case decision_kind::claim_refused:
      return text + "claims " + claim_text(made.groups, made.priority) + ": refused by " +
             task_label(tasks, made.other);
    case decision_kind::marked_cancelled:
      text += "marked cancelled";
      if (made.other) text += " by " + task_label(tasks, made.other);
      return text + " (" + to_text(made.cause) + ")";
    case decision_kind::parked: return text + "parked: " + to_text(made.reason);
    case decision_kind::finished: {
      if (!made.cancelled) return text + "finished";
      // Checked by hand because a finish can carry id 0, for a task whose spawn was not recorded.
      const bool known = made.task >= 1 && static_cast<std::size_t>(made.task) <= tasks.size();
      const std::string ended_by = known ? tasks[static_cast<std::size_t>(made.task) - 1].ended_by : "";
      return text + "finished cancelled" + (ended_by.empty() ? "" : " by an exception: " + ended_by);
    }
    case decision_kind::spawn_refused:
      // Starts the line afresh instead of extending `text`, whose label would be "?" as the
      // decision is about no task.
      return std::to_string(made.ms) + " a spawn of " + claim_text(made.groups, made.priority) +
             (made.other ? " by " + task_label(tasks, made.other) : std::string{}) +
             " refused: too many spawns wait for admission";
    default: return text + row_of(made.kind).name;
  }
}

}  // namespace tideloom::trace
