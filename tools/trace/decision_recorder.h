// Records the runtime's decisions as the observer sees them, each with its
// virtual time, naming every task by a serial number in order of spawning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tideloom/diagnostics.h>
#include <tideloom/observer.h>

#include "decision_kinds.h"

namespace tideloom::trace {

// One spawn. Records are pooled, so a record seen again after a new spawn is a new task.
struct task_entry {
  int id = 0;  // 1 for the first task spawned; 0 for a task the recorder never saw
  std::string name;
  int parent = 0;  // 0 for a root
  std::int32_t tree = 0;
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
  // What the exception that ended it said: one its body let through, or one the
  // runtime held (its blocking work threw, or got no thread); empty otherwise.
  std::string ended_by;
};

struct decision {
  std::uint64_t ms = 0;
  decision_kind kind = decision_kind::spawned;
  // The task it is about; for a claim, the claimer (0 when none).
  int task = 0;
  // For a refused claim, the task that refused it; for a mark, the one that made it.
  int other = 0;
  park_reason reason = park_reason::join;
  cancel_cause cause = cancel_cause::claim;
  std::uint32_t groups = 0;  // of a claim
  std::int32_t priority = 0;  // of a claim
  bool cancelled = false;  // of a finish
  std::uint64_t length_ms = 0;  // of a stall, which ended at `ms`; `task` is 0 outside tasks
};

// A task that ended by an exception the runtime held, when it ended.
struct task_failure {
  std::uint64_t ms = 0;
  int task = 0;
  std::string what;
};

// The first decision the recorder could not keep for want of memory; it keeps
// none after it, so that a trace never shows a run with decisions missing.
struct lost_decision {
  std::uint64_t ms = 0;
  decision_kind kind = decision_kind::spawned;
  int task = 0;  // 0 when the task itself was never recorded
};

class decision_recorder final : public task_observer {
 public:
  // `clock` gives the virtual time; `name_of` names a task by its body;
  // `before_each`, when given, runs before each decision is recorded, with the
  // recorder's lock held, and must not call the recorder.
  decision_recorder(std::function<std::uint64_t()> clock,
                    std::function<std::string(task_view)> name_of,
                    std::function<void()> before_each = {});

  void spawned(task_view task, task_view parent) noexcept override;
  void waiting_for_admission(task_view task) noexcept override;
  void admitted(task_view task) noexcept override;
  void claimed(task_view claimer, std::uint32_t groups, std::int32_t priority,
               task_view refused_by) noexcept override;
  void marked_cancelled(task_view task, task_view by,
                        cancel_cause cause) noexcept override;
  void parked(task_view task, park_reason reason) noexcept override;
  void resumed(task_view task) noexcept override;
  void finished(task_view task, bool cancelled) noexcept override;
  void failed(task_view task, std::exception_ptr error) noexcept override;
  // Recorded about no task: `other` is the spawner, 0 for a root spawn.
  void spawn_refused(task_view spawner, std::uint32_t groups,
                     std::int32_t priority) noexcept override;

  // A report of the stall guard, from its thread: a stall is kept when it ends,
  // naming the task its first report named.
  void stalled(const stall& report) noexcept;

  // Copies, safe while the program still runs.
  std::vector<task_entry> tasks() const;
  std::vector<decision> decisions() const;
  // How many spawns it saw.
  std::size_t task_count() const;
  // The failures after the first `seen`, in order.
  std::vector<task_failure> failures_after(std::size_t seen) const;
  std::optional<lost_decision> loss() const;

 private:
  int id_of(task_view task) const;
  void add(decision made);
  // Keeps a decision of `kind` that says nothing but which task it is about.
  void note(decision_kind kind, task_view task) noexcept;
  // Runs `record` under the lock, unless a decision was lost already; an
  // allocation that fails in it becomes the loss, since no event may throw.
  template <typename Record>
  void keep(decision_kind kind, task_view task, const Record& record) noexcept;

  std::function<std::uint64_t()> clock_;
  std::function<std::string(task_view)> name_of_;
  std::function<void()> before_each_;
  mutable std::mutex mutex_;
  std::map<task_view, int> id_by_record_;
  std::vector<task_entry> tasks_;
  std::vector<decision> decisions_;
  std::vector<task_failure> failures_;
  std::optional<lost_decision> loss_;
  int stalling_task_ = 0;
};

// A groups mask in words, each group named by its bit's value: "group 1",
// "groups 1 and 2", "groups 1, 2 and 4"; "no group" for 0.
std::string group_list(std::uint32_t groups);
// "groups 1 and 2 at priority 0": what a claim claims.
std::string claim_text(std::uint32_t groups, std::int32_t priority);
// "tree 2, group 1, priority 0".
std::string tree_groups_and_priority(const task_entry& task);
// "A#1", or "?" for a task the recorder never saw.
std::string task_label(const std::vector<task_entry>& tasks, int id);
// "spawned", "claim refused", "finished" and so on: the kind's name in decision_kinds.
const char* to_text(decision_kind kind);
// "join", "blocking work", "spawn", "sleep".
const char* to_text(park_reason reason);
// "claim", "chain", "failed work", "refused claim", "requested".
const char* to_text(cancel_cause cause);
// "the trace's recorder could not keep the decision at 1000 ms (spawned of task 2)".
std::string describe(const lost_decision& lost);
// One line of plain text, as in "1000 A#1 marked cancelled by C#2 (claim)"
// or "0 A#1 claims group 1 at priority 0: granted"; a task that ended by an
// exception the runtime held "finished cancelled by an exception: <what>".
std::string describe(const decision& made, const std::vector<task_entry>& tasks);

}  // namespace tideloom::trace
