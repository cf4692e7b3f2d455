// What task_index.cpp defines on records: the free records, trees, admission
// counts and unmarked lists that the index keeps (its types are in task_index.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "record.h"

namespace tideloom {

// Takes the task out of its chain, joining its neighbours to each other.
void unlink_from_chain(task_t& task);

// Under registry_lock: takes the first free record in registry order that has a
// fiber, else the first without one; null when none is free.
task_t* take_first_free_record();
// Under registry_lock, before a record is made: room for `records` in the index;
// may throw std::bad_alloc, changing nothing.
void reserve_index_for(std::size_t records);
// Under registry_lock: files a record just appended to the registry at `position`.
void record_appended(task_t& record, std::size_t position) noexcept;
// Files a record whose in_use was just cleared as free.
void record_freed(task_t& record) noexcept;
// Files a record taken without a fiber, which it could not be given, as free again.
void shell_freed(task_t& record) noexcept;
// Files a free record whose fiber was just given back among the free ones without.
void record_trimmed(task_t& record) noexcept;
// The first free record with a fiber at or after registry position `from`, or null.
task_t* next_free_record(std::size_t from) noexcept;

// Makes a freshly taken record a member of its parent's tree, linked right after
// the parent, or the root of a new tree of its own groups and priority. May throw
// std::bad_alloc before changing anything (the first tree of a new mask or priority).
void enter_tree(task_t& task, task_t* parent);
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
// Clears the task's `cancelled` flag and lists it as unmarked again, so that later
// claims may mark it. Must be called on the UI thread.
void unflag_cancelled(task_t& task) noexcept;
// Sets the task's `cancelled` flag alone, taking it off the unmarked list: no
// reason, no stop, no wake, as mark_cancelled makes them. Must be called on the UI
// thread: a background thread uses set_pending_mark, and the index takes up such a
// mark later.
void flag_cancelled(task_t& task) noexcept;
// False when every member of the task's chain is marked already, so that marking
// the chain would change nothing; true when some member may not be.
bool chain_may_hold_unmarked(const task_t& member) noexcept;

// Under registry_lock: counts an admitted record in use; undone by admission_ended.
void count_admitted(task_t& task) noexcept;
void admission_ended(task_t& task) noexcept;

// Whether a task of `groups`, not marked cancelled, would now wait for admission;
// changes nothing.
bool admission_would_wait(std::uint32_t groups);
// Whether a foreign task in use of higher priority shares a group with `mask`;
// `claimant`'s own tree is never foreign.
bool claim_refused(std::uint32_t mask, std::int32_t priority, const task_t* claimant);
// Marks every foreign task in use that shares a group with `mask` and is not marked
// yet, telling the installed observer in registry order. Must follow a claim at
// `priority` that claim_refused let stand.
void mark_claim_victims(std::uint32_t mask, std::int32_t priority, const task_t* claimant) noexcept;

// The lowest registry position at or after `from` holding the tail of a chain
// whose members have all joined or finished, or lowest_set::none.
std::size_t next_complete_tail(std::size_t from) noexcept;

}  // namespace tideloom
