#include <algorithm>
#include <unordered_map>
#include <utility>

#include "internal/operations.h"

namespace tideloom {

// The trees in use whose groups are one mask, and what admission and claims ask of them.
struct mask_class {
  std::uint32_t mask = 0;
  // Admitted records in use of this mask.
  std::size_t admitted = 0;
  // How many trees in use hold each priority, in ascending order of priority.
  std::vector<std::pair<std::int32_t, std::uint32_t>> trees_by_priority;
  // Trees that may hold unmarked members.
  tree_state* unmarked_trees = nullptr;
  mask_class* active_prev = nullptr;
  mask_class* active_next = nullptr;
  bool active = false;
};

namespace {

struct index_state {
  lowest_set free_records;
  lowest_set complete_tails;
  std::unordered_map<std::uint32_t, std::unique_ptr<mask_class>> classes;
  // Classes with a tree in use; a claim looks at no other.
  mask_class* active_classes = nullptr;
  std::size_t admitted = 0;
  tree_state* spare_trees = nullptr;
  // Reused by claims that an observer watches, so that reporting allocates only once.
  std::vector<task_t*> marked;
};

// Never destroyed: records that outlive the registry at exit may still sign off.
index_state& state() {
  static auto& index = *new index_state;
  return index;
}

mask_class* find_class(std::uint32_t mask) {
  auto& classes = state().classes;
  const auto found = classes.find(mask);
  return found == classes.end() ? nullptr : found->second.get();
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

void refresh_complete_tail(tree_state& tree) noexcept {
  const std::size_t wanted =
      tree.members != 0 && tree.not_done == 0 && tree.tail ? tree.tail->index.position
                                                           : lowest_set::none;
  if (wanted == tree.ready_at) return;
  auto& tails = state().complete_tails;
  if (tree.ready_at != lowest_set::none) tails.erase(tree.ready_at);
  if (wanted != lowest_set::none) tails.insert(wanted);
  tree.ready_at = wanted;
}

void list_tree_unmarked(tree_state& tree) noexcept {
  if (tree.listed_unmarked) return;
  mask_class& of = *tree.of_class;
  tree.unmarked_prev = nullptr;
  tree.unmarked_next = of.unmarked_trees;
  if (of.unmarked_trees) of.unmarked_trees->unmarked_prev = &tree;
  of.unmarked_trees = &tree;
  tree.listed_unmarked = true;
}

void unlist_tree_unmarked(tree_state& tree) noexcept {
  if (!tree.listed_unmarked) return;
  if (tree.unmarked_prev) {
    tree.unmarked_prev->unmarked_next = tree.unmarked_next;
  } else {
    tree.of_class->unmarked_trees = tree.unmarked_next;
  }
  if (tree.unmarked_next) tree.unmarked_next->unmarked_prev = tree.unmarked_prev;
  tree.unmarked_prev = tree.unmarked_next = nullptr;
  tree.listed_unmarked = false;
}

void list_unmarked(task_t& task) noexcept {
  task_index_entry& entry = task.index;
  if (entry.listed_unmarked) return;
  tree_state& tree = *entry.tree;
  entry.unmarked_prev = nullptr;
  entry.unmarked_next = tree.maybe_unmarked;
  if (tree.maybe_unmarked) tree.maybe_unmarked->index.unmarked_prev = &task;
  tree.maybe_unmarked = &task;
  entry.listed_unmarked = true;
  list_tree_unmarked(tree);
}

void unlist_unmarked(task_t& task) noexcept {
  task_index_entry& entry = task.index;
  if (!entry.listed_unmarked) return;
  tree_state& tree = *entry.tree;
  if (entry.unmarked_prev) {
    entry.unmarked_prev->index.unmarked_next = entry.unmarked_next;
  } else {
    tree.maybe_unmarked = entry.unmarked_next;
  }
  if (entry.unmarked_next) entry.unmarked_next->index.unmarked_prev = entry.unmarked_prev;
  entry.unmarked_prev = entry.unmarked_next = nullptr;
  entry.listed_unmarked = false;
  if (!tree.maybe_unmarked) unlist_tree_unmarked(tree);
}

auto priority_slot(mask_class& of, std::int32_t priority) {
  auto& counts = of.trees_by_priority;
  return std::lower_bound(counts.begin(), counts.end(), priority,
                          [](const auto& slot, std::int32_t p) { return slot.first < p; });
}

void activate(mask_class& of) noexcept {
  if (of.active) return;
  mask_class*& head = state().active_classes;
  of.active_prev = nullptr;
  of.active_next = head;
  if (head) head->active_prev = &of;
  head = &of;
  of.active = true;
}

void deactivate(mask_class& of) noexcept {
  if (of.active_prev) {
    of.active_prev->active_next = of.active_next;
  } else {
    state().active_classes = of.active_next;
  }
  if (of.active_next) of.active_next->active_prev = of.active_prev;
  of.active_prev = of.active_next = nullptr;
  of.active = false;
}

// Takes a spare tree for a root of `groups` and `priority`; throws before any
// change when the class or its priority count must first be made.
tree_state& open_tree(std::uint32_t groups, std::int32_t priority) {
  mask_class& of = class_for(groups);
  auto slot = priority_slot(of, priority);
  if (slot == of.trees_by_priority.end() || slot->first != priority) {
    slot = of.trees_by_priority.insert(slot, {priority, 0});
  }
  ++slot->second;
  activate(of);
  auto& index = state();
  tree_state& tree = *index.spare_trees;
  index.spare_trees = tree.next_spare;
  tree = tree_state{};
  tree.of_class = &of;
  tree.priority = priority;
  return tree;
}

void close_tree(tree_state& tree) noexcept {
  refresh_complete_tail(tree);
  unlist_tree_unmarked(tree);
  mask_class& of = *tree.of_class;
  auto slot = priority_slot(of, tree.priority);
  if (--slot->second == 0) of.trees_by_priority.erase(slot);
  if (of.trees_by_priority.empty()) deactivate(of);
  auto& index = state();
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

}  // namespace

void unlink_from_chain(task_t& task) {
  tree_state* const tree = task.index.tree;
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
  record.index.position = position;
  auto& index = state();
  record.index.spare_tree.next_spare = index.spare_trees;
  index.spare_trees = &record.index.spare_tree;
}

void record_freed(task_t& record) noexcept { state().free_records.insert(record.index.position); }

void enter_tree(task_t& task, task_t* parent) {
  tree_state& tree = parent ? *parent->index.tree : open_tree(task.groups, task.priority);
  task.index.tree = &tree;
  ++tree.members;
  if (!done(task)) ++tree.not_done;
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
  refresh_complete_tail(tree);
}

void leave_tree(task_t& task) noexcept {
  tree_state* const tree = task.index.tree;
  if (!tree) return;
  unlist_unmarked(task);
  if (!done(task)) --tree->not_done;
  if (tree->tail == &task) tree->tail = nullptr;
  task.index.tree = nullptr;
  if (--tree->members == 0) {
    close_tree(*tree);
  } else {
    refresh_complete_tail(*tree);
  }
}

namespace {

void set_done_flag(task_t& task, bool task_t::*flag, bool value) noexcept {
  const bool was_done = done(task);
  task.*flag = value;
  tree_state* const tree = task.index.tree;
  if (!tree || was_done == done(task)) return;
  if (was_done) {
    ++tree->not_done;
  } else {
    --tree->not_done;
  }
  refresh_complete_tail(*tree);
}

}  // namespace

void set_joined(task_t& task, bool joined) noexcept { set_done_flag(task, &task_t::joined, joined); }

void set_finished(task_t& task, bool finished) noexcept {
  set_done_flag(task, &task_t::finished, finished);
}

void clear_mark(task_t& task) noexcept {
  task.cancelled = false;
  if (task.index.tree) list_unmarked(task);
}

void count_admitted(task_t& task) noexcept {
  if (!task.in_use || task.index.admitted_in) return;
  // The record's class exists: its tree made it, unless its groups were changed since.
  mask_class* const of = task.index.tree && task.index.tree->of_class->mask == task.groups
                             ? task.index.tree->of_class
                             : find_class(task.groups);
  if (!of) return;
  ++of->admitted;
  ++state().admitted;
  task.index.admitted_in = of;
}

void admission_ended(task_t& task) noexcept {
  mask_class* const of = task.index.admitted_in;
  if (!of) return;
  --of->admitted;
  --state().admitted;
  task.index.admitted_in = nullptr;
}

bool admission_would_wait(std::uint32_t groups) {
  const std::size_t admitted = state().admitted;
  if (admitted == 0) return false;
  const mask_class* const of = find_class(groups);
  return !of || of->admitted != admitted;
}

bool claim_refused(std::uint32_t mask, std::int32_t priority, const tree_state* claimant) {
  for (const mask_class* of = state().active_classes; of; of = of->active_next) {
    if ((of->mask & mask) != 0 && holds_priority_above(*of, priority, claimant)) return true;
  }
  return false;
}

void mark_claimed(std::uint32_t mask, std::int32_t priority, const task_t* claimant) noexcept {
  const tree_state* const own_tree = claimant ? claimant->index.tree : nullptr;
  const cancel_reason reason{cancel_cause::claim, claimant ? claimant->tree_id : 0, priority};
  const bool reporting = installed_task_observer != nullptr;
  auto& marked = state().marked;
  marked.clear();
  for (mask_class* of = state().active_classes; of; of = of->active_next) {
    if ((of->mask & mask) == 0) continue;
    for (tree_state* tree = of->unmarked_trees; tree;) {
      tree_state* const after = tree->unmarked_next;
      if (tree != own_tree) {
        while (task_t* const member = tree->maybe_unmarked) {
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
  std::sort(marked.begin(), marked.end(),
            [](const task_t* a, const task_t* b) { return a->index.position < b->index.position; });
  for (task_t* member : marked) {
    if (!member->cancelled) {
      installed_task_observer->marked_cancelled(view_of(member), view_of(claimant),
                                                cancel_cause::claim);
    }
    mark_cancelled(*member, reason);
  }
  marked.clear();
}

void refile_tree(task_t& root) {
  const bool was_admitted = root.index.admitted_in != nullptr;
  admission_ended(root);
  leave_tree(root);
  enter_tree(root, nullptr);
  if (was_admitted) count_admitted(root);
}

std::size_t next_complete_tail(std::size_t from) noexcept {
  return state().complete_tails.lowest_from(from);
}

}  // namespace tideloom
