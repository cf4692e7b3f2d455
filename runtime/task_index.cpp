#include <algorithm>

#include "index_state.h"

namespace tideloom {

namespace {

// Inlined, so that the index's own operations pay only the guard's test.
[[gnu::always_inline]] inline index_state& state() {
  static auto& index = *new index_state;
  return index;
}

mask_class* find_class(std::uint32_t mask) {
  auto& index = state();
  // Most lives ask for the class the last one did; classes are never taken out.
  if (index.last_class && index.last_class->mask == mask) return index.last_class;
  const auto found = index.classes.find(mask);
  if (found == index.classes.end()) return nullptr;
  index.last_class = found->second.get();
  return index.last_class;
}

mask_class& class_for(std::uint32_t mask) {
  if (mask_class* const found = find_class(mask)) return *found;
  auto made = std::make_unique<mask_class>();
  made->mask = mask;
  mask_class& kept = *made;
  state().classes.emplace(mask, std::move(made));
  return kept;
}

bool done(const task_t& task) { return task.joined || task.finished; }

void refile_complete_tail(tree_state& tree) noexcept;

// Inlined for its common case, a tree that was not complete and is not now.
[[gnu::always_inline]] inline void refresh_complete_tail(tree_state& tree) noexcept {
  if (tree.ready_at == lowest_set::none && (tree.not_done != 0 || tree.members == 0)) return;
  refile_complete_tail(tree);
}

void refile_complete_tail(tree_state& tree) noexcept {
  const std::size_t wanted = tree.members != 0 && tree.not_done == 0 && tree.tail
                                 ? tree.tail->index.position()
                                 : lowest_set::none;
  if (wanted == tree.ready_at) return;
  auto& tails = state().complete_tails;
  if (tree.ready_at != lowest_set::none) tails.erase(tree.ready_at);
  if (wanted != lowest_set::none) tails.insert(wanted);
  tree.ready_at = wanted;
}

void list_unmarked(task_t& task) noexcept {
  tree_state& tree = *task_index::tree(task);
  tree.unmarked_members.push_front(task);
  tree.of_class->unmarked_trees.push_front(tree);
}

void unlist_unmarked(task_t& task) noexcept {
  tree_state& tree = *task_index::tree(task);
  tree.unmarked_members.remove(task);
  if (tree.unmarked_members.empty()) tree.of_class->unmarked_trees.remove(tree);
}

auto priority_slot(mask_class& of, std::int32_t priority) {
  auto& counts = of.trees_by_priority;
  return std::lower_bound(counts.begin(), counts.end(), priority,
                          [](const auto& slot, std::int32_t p) { return slot.first < p; });
}

// Takes a spare tree for a root of `groups` and `priority`; throws before any
// change when the class or its priority count must first be made.
tree_state& open_tree(std::uint32_t groups, std::int32_t priority) {
  mask_class& of = class_for(groups);
  auto& counts = of.trees_by_priority;
  // A root of the highest priority in use, or of the only one, is counted at the end.
  if (!counts.empty() && counts.back().first == priority) {
    ++counts.back().second;
  } else if (counts.empty() || counts.back().first < priority) {
    counts.emplace_back(priority, 1u);
  } else {
    auto slot = priority_slot(of, priority);
    if (slot->first != priority) slot = counts.insert(slot, {priority, 0});
    ++slot->second;
  }
  auto& index = state();
  index.active_classes.push_front(of);
  tree_state& tree = *index.spare_trees;
  index.spare_trees = tree.next_spare;
  // A spare tree has no member, so its list is empty and it stands in no class's list.
  tree.next_spare = nullptr;
  tree.of_class = &of;
  tree.priority = priority;
  tree.members = 0;
  tree.not_done = 0;
  tree.tail = nullptr;
  tree.ready_at = lowest_set::none;
  return tree;
}

void close_tree(tree_state& tree) noexcept {
  refresh_complete_tail(tree);
  mask_class& of = *tree.of_class;
  of.unmarked_trees.remove(tree);
  auto& counts = of.trees_by_priority;
  if (counts.back().first == tree.priority) {
    if (--counts.back().second == 0) counts.pop_back();
  } else {
    auto slot = priority_slot(of, tree.priority);
    if (--slot->second == 0) counts.erase(slot);
  }
  auto& index = state();
  if (of.trees_by_priority.empty()) index.active_classes.remove(of);
  tree.next_spare = index.spare_trees;
  index.spare_trees = &tree;
}

// The highest priority of a tree in use of this class other than `claimant`.
bool holds_priority_above(const mask_class& of, std::int32_t priority,
                          const tree_state* claimant) {
  const auto& counts = of.trees_by_priority;
  auto top = counts.end();
  if (top == counts.begin()) return false;
  --top;
  if (claimant && claimant->of_class == &of && claimant->priority == top->first &&
      top->second == 1) {
    if (top == counts.begin()) return false;
    --top;
  }
  return top->first > priority;
}

// Keeps a mark to report in order; false, when there is no room, so that it is
// made unreported rather than lost.
bool remember(std::vector<task_t*>& marked, task_t* member) noexcept {
  try {
    marked.push_back(member);
    return true;
  } catch (...) {
    return false;
  }
}

void set_done_flag(task_t& task, bool task_t::*flag, bool value) noexcept {
  if (task.*flag == value) return;
  const bool was_done = done(task);
  task.*flag = value;
  tree_state* const tree = task_index::tree(task);
  if (!tree || was_done == done(task)) return;
  if (was_done) {
    ++tree->not_done;
  } else {
    --tree->not_done;
  }
  refresh_complete_tail(*tree);
}

}  // namespace

index_state& index_of_tasks() { return state(); }

void unlink_from_chain(task_t& task) {
  tree_state* const tree = task_index::tree(task);
  if (tree && tree->tail == &task) tree->tail = task.prev;
  if (task.prev) task.prev->next = task.next;
  if (task.next) task.next->prev = task.prev;
  task.prev = nullptr;
  task.next = nullptr;
  if (tree) refresh_complete_tail(*tree);
}

task_t* take_first_free_record() {
  auto& index = state();
  const std::size_t position = index.free_records.lowest_from(0);
  if (position == lowest_set::none) return nullptr;
  index.free_records.erase(position);
  return task_registry()[position].get();
}

void reserve_index_for(std::size_t records) {
  auto& index = state();
  index.free_records.reserve(records);
  index.complete_tails.reserve(records);
}

void record_appended(task_t& record, std::size_t position) noexcept {
  task_index::position(record) = position;
  auto& index = state();
  tree_state& spare = task_index::spare_tree(record);
  spare.next_spare = index.spare_trees;
  index.spare_trees = &spare;
}

void record_freed(task_t& record) noexcept { state().free_records.insert(record.index.position()); }

void enter_tree(task_t& task, task_t* parent) {
  tree_state& tree = parent ? *task_index::tree(*parent) : open_tree(task.groups, task.priority);
  task_index::tree(task) = &tree;
  // A reused record keeps its last run's joined and finished until its run starts.
  const bool stale_ends = done(task);
  ++tree.members;
  if (!stale_ends) ++tree.not_done;
  if (!task.cancelled) list_unmarked(task);
  if (parent) {
    task.next = parent->next;
    task.prev = parent;
    if (parent->next) parent->next->prev = &task;
    parent->next = &task;
    if (tree.tail == parent) tree.tail = &task;
  } else {
    tree.tail = &task;
  }
  // With stale ends the tree may look complete only until the run starts and
  // clears them; no pass can look before then unless the spawn waits for
  // admission, which refiles it first. So the tail is filed once, not twice.
  if (!stale_ends) refresh_complete_tail(tree);
}

void before_admission_wait(task_t& task) noexcept { refresh_complete_tail(*task_index::tree(task)); }

void leave_tree(task_t& task) noexcept {
  tree_state* const tree = task_index::tree(task);
  if (!tree) return;
  unlist_unmarked(task);
  if (!done(task)) --tree->not_done;
  if (tree->tail == &task) tree->tail = nullptr;
  task_index::tree(task) = nullptr;
  if (--tree->members == 0) {
    close_tree(*tree);
  } else {
    refresh_complete_tail(*tree);
  }
}

void set_joined(task_t& task, bool joined) noexcept { set_done_flag(task, &task_t::joined, joined); }

void set_finished(task_t& task, bool finished) noexcept {
  set_done_flag(task, &task_t::finished, finished);
}

std::uint32_t members_not_done(const task_t& member) noexcept {
  return task_index::tree(member)->not_done;
}

void clear_mark(task_t& task) noexcept {
  task.cancelled = false;
  if (task_index::tree(task)) list_unmarked(task);
}

void mark_cancelled(task_t& task) noexcept {
  task.cancelled = true;
  if (task_index::tree(task)) unlist_unmarked(task);
}

bool chain_may_hold_unmarked(const task_t& member) noexcept {
  const tree_state* const tree = task_index::tree(member);
  return tree && !tree->unmarked_members.empty();
}

void count_admitted(task_t& task) noexcept {
  mask_class*& admitted_in = task_index::admitted_in(task);
  if (!task.in_use || admitted_in) return;
  // The record's class exists: its tree made it, unless its groups were changed since.
  tree_state* const tree = task_index::tree(task);
  mask_class* const of =
      tree && tree->of_class->mask == task.groups ? tree->of_class : find_class(task.groups);
  if (!of) return;
  ++of->admitted;
  ++state().admitted;
  admitted_in = of;
}

void admission_ended(task_t& task) noexcept {
  mask_class*& admitted_in = task_index::admitted_in(task);
  if (!admitted_in) return;
  --admitted_in->admitted;
  --state().admitted;
  admitted_in = nullptr;
}

bool admission_would_wait(std::uint32_t groups) {
  const std::size_t admitted = state().admitted;
  if (admitted == 0) return false;
  const mask_class* const of = find_class(groups);
  return !of || of->admitted != admitted;
}

bool claim_refused(std::uint32_t mask, std::int32_t priority, const task_t* claimant) {
  const tree_state* const own_tree = claimant ? task_index::tree(*claimant) : nullptr;
  for (const mask_class& of : state().active_classes) {
    if ((of.mask & mask) != 0 && holds_priority_above(of, priority, own_tree)) return true;
  }
  return false;
}

void mark_claimed(std::uint32_t mask, std::int32_t priority, const task_t* claimant) noexcept {
  const tree_state* const own_tree = claimant ? task_index::tree(*claimant) : nullptr;
  const cancel_reason reason{cancel_cause::claim, claimant ? claimant->tree_id : 0, priority};
  const bool reporting = installed_task_observer != nullptr;
  auto& marked = state().marked;
  marked.clear();
  for (mask_class& of : state().active_classes) {
    if ((of.mask & mask) == 0) continue;
    for (tree_state* tree = of.unmarked_trees.front(); tree;) {
      tree_state* const after = of.unmarked_trees.next(*tree);
      if (tree != own_tree) {
        while (task_t* const member = tree->unmarked_members.front()) {
          if (!member->cancelled) {
            if (!reporting || !remember(marked, member)) mark_cancelled(*member, reason);
          }
          unlist_unmarked(*member);
        }
      }
      tree = after;
    }
  }
  if (!reporting) return;
  std::sort(marked.begin(), marked.end(), [](const task_t* a, const task_t* b) {
    return a->index.position() < b->index.position();
  });
  for (task_t* member : marked) {
    if (!member->cancelled) {
      report([&](task_observer& observer) {
        observer.marked_cancelled(view_of(member), view_of(claimant), cancel_cause::claim);
      });
    }
    mark_cancelled(*member, reason);
  }
  marked.clear();
}

std::size_t next_complete_tail(std::size_t from) noexcept {
  return state().complete_tails.lowest_from(from);
}

}  // namespace tideloom
