#include <algorithm>

#include "index_state.h"

namespace tideloom {

namespace {

// Constant-initialised and never destroyed: no use pays a guard, and records that
// outlive the registry at exit may still sign off.
union never_destroyed_index {
  index_state value;
  constexpr never_destroyed_index() : value{} {}
  ~never_destroyed_index() {}
};

constinit never_destroyed_index the_index;

index_state& state() { return the_index.value; }

// The class of `mask` from the table of classes, remembered as the last found, or null.
[[gnu::noinline]] mask_class* find_class_in_table(std::uint32_t mask) {
  auto& index = state();
  if (!index.classes) return nullptr;
  const auto found = index.classes->find(mask);
  if (found == index.classes->end()) return nullptr;
  index.last_class = found->second.get();
  return index.last_class;
}

// The class of `mask`, or null. The last class found is tried first, as most lives
// ask for the one the last did; classes are never taken out, so it stays good.
mask_class* find_class(std::uint32_t mask) {
  mask_class* const last = state().last_class;
  return last && last->mask == mask ? last : find_class_in_table(mask);
}

// Makes the class of a mask that has none; may throw std::bad_alloc.
[[gnu::noinline]] mask_class& make_class(std::uint32_t mask) {
  auto& index = state();
  if (!index.classes) index.classes.emplace();
  auto made = std::make_unique<mask_class>();
  made->mask = mask;
  mask_class& kept = *made;
  index.classes->emplace(mask, std::move(made));
  return kept;
}

bool done(const task_t& task) { return task.joined || task.finished; }

// Inlined for its common case, a tree that was not complete and is not now.
[[gnu::always_inline]] inline void refresh_complete_tail(tree_state& tree) noexcept {
  if (tree.ready_at == lowest_set::none && (tree.not_done != 0 || tree.members == 0)) return;
  refile_complete_tail(tree);
}

inline void list_unmarked(task_t& task) noexcept {
  tree_state& tree = *task_index::tree(task);
  tree.unmarked_members.push_front(task);
  tree.of_class->unmarked_trees.push_front(tree);
}

inline void unlist_unmarked(task_t& task) noexcept {
  tree_state& tree = *task_index::tree(task);
  tree.unmarked_members.remove(task);
  if (tree.unmarked_members.empty()) tree.of_class->unmarked_trees.remove(tree);
}

auto lower_slot(mask_class& of, std::int32_t priority) {
  auto& counts = of.lower_trees;
  return std::lower_bound(counts.begin(), counts.end(), priority,
                          [](const auto& slot, std::int32_t p) { return slot.first < p; });
}

// Counts a new tree of a priority other than the class's highest; may throw
// std::bad_alloc before any change.
[[gnu::noinline]] void count_tree_off_the_top(mask_class& of, std::int32_t priority) {
  if (of.top_priority < priority) {
    of.lower_trees.emplace_back(of.top_priority, of.top_trees);
    of.top_priority = priority;
    of.top_trees = 1;
    return;
  }
  auto slot = lower_slot(of, priority);
  if (slot == of.lower_trees.end() || slot->first != priority) {
    slot = of.lower_trees.insert(slot, {priority, 0});
  }
  ++slot->second;
}

// Takes the count of a closing tree whose priority is not the class's highest,
// or of the last tree of its highest when lower ones remain.
[[gnu::noinline]] void uncount_tree_off_the_top(mask_class& of, std::int32_t priority) noexcept {
  auto& counts = of.lower_trees;
  if (of.top_trees == 0) {
    of.top_priority = counts.back().first;
    of.top_trees = counts.back().second;
    counts.pop_back();
    return;
  }
  auto slot = lower_slot(of, priority);
  if (--slot->second == 0) counts.erase(slot);
}

// Counts a new tree at its class's highest priority, or as the class's only one;
// the class turns active with its first tree (it may still stand among the
// active ones from an earlier tree, see claims).
[[gnu::always_inline]] inline void count_tree_at_the_top(mask_class& of,
                                                         std::int32_t priority) noexcept {
  if (of.top_trees++ != 0) return;
  of.top_priority = priority;
  state().active_classes.push_front(of);
}

// Takes a spare tree for a root of the class and priority, counted already. A
// spare tree has no member, so its list is empty and it stands in no class's
// list, and it has no tail and no complete tail.
[[gnu::always_inline]] inline tree_state& take_spare_tree(mask_class& of,
                                                          std::int32_t priority) noexcept {
  auto& index = state();
  tree_state& tree = *index.spare_trees;
  index.spare_trees = tree.next_spare;
  tree.next_spare = nullptr;
  tree.of_class = &of;
  tree.priority = priority;
  return tree;
}

// Takes a spare tree for a root of `groups` and `priority`; throws before any
// change when the class or its priority count must first be made.
tree_state& open_tree(std::uint32_t groups, std::int32_t priority) {
  mask_class* of = find_class(groups);
  if (!of) of = &make_class(groups);
  if (of->top_trees == 0 || of->top_priority == priority) {
    count_tree_at_the_top(*of, priority);
  } else {
    count_tree_off_the_top(*of, priority);
  }
  return take_spare_tree(*of, priority);
}

// Gives back a tree whose last member left: its list of unmarked members is
// empty, so it stands in no class's list, and it has no tail. Its class stays
// among the active ones until a claim passes it.
void close_tree(tree_state& tree) noexcept {
  if (tree.ready_at != lowest_set::none) refile_complete_tail(tree);
  mask_class& of = *tree.of_class;
  if (of.top_priority != tree.priority || (--of.top_trees == 0 && !of.lower_trees.empty())) {
    uncount_tree_off_the_top(of, tree.priority);
  }
  auto& index = state();
  tree.next_spare = index.spare_trees;
  index.spare_trees = &tree;
}

// Whether a tree in use of this class other than `claimant` holds a priority above `priority`.
bool holds_priority_above(const mask_class& of, std::int32_t priority,
                          const tree_state* claimant) {
  if (of.top_trees == 0) return false;
  std::int32_t highest = of.top_priority;
  if (claimant && claimant->of_class == &of && claimant->priority == highest &&
      of.top_trees == 1) {
    if (of.lower_trees.empty()) return false;
    highest = of.lower_trees.back().first;
  }
  return highest > priority;
}

// Keeps a mark to report in order; false, when there is no room, so that it is
// made unreported rather than lost.
bool remember(index_state& index, task_t* member) noexcept {
  try {
    index.reported.reserve(index.marked.size() + 1);
    index.marked.push_back(member);
    index.reported.push_back(member);
    return true;
  } catch (...) {
    return false;
  }
}

// The active classes, each once, taking out on the way those left with no tree;
// `visit` returns true to stop the walk.
template <class Visit>
bool walk_active_classes(Visit visit) {
  auto& active = state().active_classes;
  for (mask_class* of = active.front(); of;) {
    mask_class* const after = active.next(*of);
    if (of->top_trees == 0) {
      active.remove(*of);
    } else if (visit(*of)) {
      return true;
    }
    of = after;
  }
  return false;
}

// Whether the claimant's own tree is the only one that may hold unmarked members,
// as when one tree alone is in use: then a claim has nothing to mark.
bool only_own_tree_may_be_marked(const tree_state* own_tree) {
  auto& active = state().active_classes;
  mask_class* const only = active.front();
  if (!only) return true;
  if (active.next(*only)) return false;
  tree_state* const first = only->unmarked_trees.front();
  return !first || (first == own_tree && !only->unmarked_trees.next(*first));
}

// claim_refused over every active class.
[[gnu::noinline]] bool refused_by_a_class(std::uint32_t mask, std::int32_t priority,
                                          const tree_state* own_tree) {
  return walk_active_classes([&](const mask_class& of) {
    return (of.mask & mask) != 0 && holds_priority_above(of, priority, own_tree);
  });
}

// mark_claim_victims over every active class, once a claim may have something to mark.
[[gnu::noinline]] void mark_in_classes(std::uint32_t mask, std::int32_t priority,
                                       const task_t* claimant,
                                       const tree_state* own_tree) noexcept {
  const cancel_reason reason{cancel_cause::claim, claimant ? claimant->tree_id : 0, priority};
  const bool reporting = installed_task_observer != nullptr;
  auto& index = state();
  wake_batch woken_together;
  walk_active_classes([&](mask_class& of) {
    if ((of.mask & mask) == 0) return false;
    for (tree_state* tree = of.unmarked_trees.front(); tree;) {
      tree_state* const after = of.unmarked_trees.next(*tree);
      if (tree != own_tree) {
        while (task_t* const member = tree->unmarked_members.front()) {
          if (!member->cancelled) {
            if (!reporting || !remember(index, member)) mark_cancelled(*member, reason);
          }
          unlist_unmarked(*member);
        }
      }
      tree = after;
    }
    return false;
  });
  if (index.marked.empty()) return;
  // The observer hears the marks in registry order, but they are made in the order
  // they would be without it, as a mark's wake-up decides who runs first.
  std::sort(index.reported.begin(), index.reported.end(), [](const task_t* a, const task_t* b) {
    return a->index.position() < b->index.position();
  });
  for (task_t* member : index.reported) {
    report([&](task_observer& observer) {
      observer.marked_cancelled(view_of(member), view_of(claimant), cancel_cause::claim);
    });
  }
  for (task_t* member : index.marked) mark_cancelled(*member, reason);
  index.marked.clear();
  index.reported.clear();
}

}  // namespace

index_state& index_of_tasks() { return state(); }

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
  std::size_t position = index.free_records.take_lowest();
  if (position == lowest_set::none) [[unlikely]] position = index.free_shells.take_lowest();
  return position == lowest_set::none ? nullptr : index.records[position];
}

void reserve_index_for(std::size_t records) {
  auto& index = state();
  index.free_records.reserve(records);
  index.free_shells.reserve(records);
  index.complete_tails.reserve(records);
  const std::size_t room = index.records.capacity();
  if (records > room) index.records.reserve(std::max(records, 2 * room));
}

void record_appended(task_t& record, std::size_t position) noexcept {
  task_index::position(record) = position;
  auto& index = state();
  // reserve_index_for made room, so this does not allocate.
  index.records.push_back(&record);
  tree_state& spare = task_index::spare_tree(record);
  spare.next_spare = index.spare_trees;
  index.spare_trees = &spare;
}

void record_freed(task_t& record) noexcept { state().free_records.insert(record.index.position()); }

void shell_freed(task_t& record) noexcept { state().free_shells.insert(record.index.position()); }

void record_trimmed(task_t& record) noexcept {
  auto& index = state();
  index.free_records.erase(record.index.position());
  index.free_shells.insert(record.index.position());
}

task_t* next_free_record(std::size_t from) noexcept {
  auto& index = state();
  const std::size_t position = index.free_records.lowest_from(from);
  return position == lowest_set::none ? nullptr : index.records[position];
}

namespace {

// The root's part of enter_tree once its tree is open. A new member is not done,
// so its tree is not complete and there is no tail to file.
[[gnu::always_inline]] inline void enter_as_root(task_t& task, tree_state& tree) noexcept {
  task_index::tree(task) = &tree;
  tree.members = 1;
  tree.not_done = 1;
  tree.tail = &task;
  if (!task.cancelled) list_unmarked(task);
}

[[gnu::noinline]] void enter_new_tree(task_t& task) {
  enter_as_root(task, open_tree(task.groups, task.priority));
}

[[gnu::noinline]] void enter_parents_tree(task_t& task, task_t& parent) noexcept {
  tree_state& tree = *task_index::tree(parent);
  task_index::tree(task) = &tree;
  ++tree.members;
  ++tree.not_done;
  if (!task.cancelled) list_unmarked(task);
  task.next = parent.next;
  task.prev = &parent;
  if (parent.next) parent.next->prev = &task;
  parent.next = &task;
  if (tree.tail == &parent) tree.tail = &task;
  refresh_complete_tail(tree);
}

}  // namespace

void enter_tree(task_t& task, task_t* parent) {
  if (parent) return enter_parents_tree(task, *parent);
  // A root of the last class found, at its highest priority or as its only
  // tree, enters without a call.
  mask_class* const of = state().last_class;
  if (of && of->mask == task.groups && (of->top_trees == 0 || of->top_priority == task.priority)) {
    count_tree_at_the_top(*of, task.priority);
    enter_as_root(task, take_spare_tree(*of, task.priority));
    return;
  }
  enter_new_tree(task);
}

void leave_tree(task_t& task) noexcept {
  tree_state* const tree = task_index::tree(task);
  if (!tree) return;
  unlist_unmarked(task);
  // The complete tail hangs on the count not done and the tail: a done member
  // that unlinked first changes neither, so its tree is not looked at again.
  bool refile = false;
  if (!done(task)) {
    --tree->not_done;
    refile = true;
  }
  if (tree->tail == &task) {
    tree->tail = nullptr;
    refile = true;
  }
  task_index::tree(task) = nullptr;
  if (--tree->members == 0) {
    close_tree(*tree);
  } else if (refile) {
    refresh_complete_tail(*tree);
  }
}

std::uint32_t members_not_done(const task_t& member) noexcept {
  return task_index::tree(member)->not_done;
}

void unflag_cancelled(task_t& task) noexcept {
  task.cancelled = false;
  if (task_index::tree(task)) list_unmarked(task);
}

void flag_cancelled(task_t& task) noexcept {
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
  auto& active = state().active_classes;
  mask_class* const only = active.front();
  if (!only) return false;
  // One class active, as while one tree alone is in use: no walk.
  if (!active.next(*only)) {
    return (only->mask & mask) != 0 && holds_priority_above(*only, priority, own_tree);
  }
  return refused_by_a_class(mask, priority, own_tree);
}

void mark_claim_victims(std::uint32_t mask, std::int32_t priority, const task_t* claimant) noexcept {
  const tree_state* const own_tree = claimant ? task_index::tree(*claimant) : nullptr;
  if (only_own_tree_may_be_marked(own_tree)) return;
  mark_in_classes(mask, priority, claimant, own_tree);
}

std::size_t next_complete_tail(std::size_t from) noexcept {
  return state().complete_tails.lowest_from(from);
}

}  // namespace tideloom
