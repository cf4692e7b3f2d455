// What the runtime keeps beside the registry so that a call costs what it changes,
// not what the registry holds: the free records, admission counts by group mask,
// and per tree the aggregates that claims and scheduling passes read.
//
// Whenever no index operation is under way (between two of the runtime's steps,
// and inside every observer event), with r ranging over the registry's records:
//  1. r.index.position() is r's position in the registry, and the index's table of
//     records holds r at that position.
//  2. The set of free records holds exactly the positions of the records with
//     !r.in_use and a fiber; the set of free shells those with !r.in_use and none.
//     A record in use always has a fiber.
//  3. r has a tree exactly while r.in_use. The records in use of one tree are
//     exactly the members of one chain (linked by prev and next); they share the
//     tree's priority, and their groups are the mask of the tree's class.
//  4. A tree's `members` counts its records in use; its `not_done` those of them
//     with neither `joined` nor `finished`.
//  5. A tree's `tail` is its chain's last member, the one with no `next`.
//  6. A tree's `ready_at` is its tail's position when `not_done` is 0, and none
//     otherwise; the set of complete tails holds exactly the trees' `ready_at`s
//     that are not none.
//  7. A mask's class counts the trees in use of that mask by priority: the
//     highest priority among them and how many hold it (none while it has no
//     tree), and per lower priority in ascending order, keeping no zero count.
//     Every class with a tree in use is active; a class whose last tree closed
//     may stay active until a claim passes it and takes it out.
//  8. r counts in the `admitted` of its tree's class exactly while r.in_use and
//     r.admitted; the index's `admitted` is the sum over the classes.
//  9. Every record in use with !r.cancelled stands in its tree's list of unmarked
//     members, and only members of the tree in use stand there. One may stand
//     there marked: work that failed on a background thread marks its task there,
//     where the index may not be touched, and the next claim or chain mark that
//     meets it takes it out. A tree stands in its class's list of unmarked trees
//     exactly while its own list is not empty.
// 10. The spare trees are exactly the trees not in use, one for each record beyond
//     the trees in use. Tree storage is pooled, not held by the root: a root may
//     end while its children still run (a root whose claim in join is refused
//     leaves at once), and its tree must outlive it. Every record brings one
//     tree's storage and a tree has a record in use, so taking a tree for a new
//     root never allocates and never fails. A spare tree has no member, none
//     not done, no tail and no complete tail.
// 11. In a lowest_set, bit p of level 0 is set exactly when p is a member; bit w
//     of level 1 is set when word w of level 0 is not zero, and may stay set over
//     a word emptied since until a search passes it; bit w of level k + 2 is set
//     exactly when word w of level k + 1 is not zero; the top level is a single
//     word. No member lies below its floor, nor at or above its ceiling.
//
// verify_index() (index_verification.h) recomputes 1 to 10 from the registry; the set's own
// test checks 11 against a plain set.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tideloom/task_view.h>

#include "intrusive_list.h"

namespace tideloom {

using detail::task_t;
struct mask_class;
struct task_index;
// How a tree's list of unmarked members reaches a record's link; defined with the index.
struct unmarked_member_link;

// What the index keeps of a tree: a root task and every task spawned under it.
// Only a record's private entry leads to one, so only the index touches it.
struct tree_state {
  mask_class* of_class = nullptr;
  std::int32_t priority = 0;
  std::uint32_t members = 0;
  std::uint32_t not_done = 0;
  task_t* tail = nullptr;
  std::size_t ready_at = static_cast<std::size_t>(-1);
  intrusive_list<task_t, unmarked_member_link> unmarked_members;
  list_hook<tree_state> unmarked_link;
  tree_state* next_spare = nullptr;
};

// Files or takes out the tree's complete tail after its members or their ends changed.
void refile_complete_tail(tree_state& tree) noexcept;

// A record's own part of the index.
class task_index_entry {
 public:
  task_index_entry() = default;
  task_index_entry(const task_index_entry&) = delete;
  task_index_entry& operator=(const task_index_entry&) = delete;

  std::size_t position() const noexcept { return position_; }

  // Counts in the record's tree, if it has one, that the record has just become
  // done (joined or finished) or not done. Inline for its common case: a tree that
  // neither was nor becomes complete keeps its complete tail as it is.
  void done_changed(bool now_done) noexcept {
    if (!tree_) return;
    if (now_done) {
      --tree_->not_done;
    } else {
      ++tree_->not_done;
    }
    if (tree_->not_done == 0 || tree_->ready_at != static_cast<std::size_t>(-1)) {
      refile_complete_tail(*tree_);
    }
  }

 private:
  friend struct task_index;

  std::size_t position_ = 0;
  tree_state* tree_ = nullptr;
  list_hook<task_t> unmarked_link_;
  // The class whose admitted count this record adds to, while it does.
  mask_class* admitted_in_ = nullptr;
  tree_state spare_tree_;
};

}  // namespace tideloom
