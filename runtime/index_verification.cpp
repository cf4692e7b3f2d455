/*
 * Recounts from the registry's records what the index keeps as running totals, sets and lists, and
 * returns the first difference as text, or an empty string when all agree. The free sets and the
 * table's size come first, then records, trees and classes; each of these three stages is skipped
 * once a difference is known, because it relies on what the earlier ones established. The record
 * pass fills a map from tree to counts, which the other two compare with the fields of the trees
 * and classes. Nothing is repaired, and no lock is taken here, so registry and index must hold
 * still meanwhile.
 */
#include <algorithm>
#include <map>
#include <unordered_map>
#include <set>
#include <sstream>
#include <utility>

#include "index_state.h"

namespace tideloom {

namespace {

// What the index should hold of one tree, counted from the registry.
struct tree_count {
  std::uint32_t members = 0;
  std::uint32_t not_done = 0;
  // The member with no `next`; stays null if the pass meets none, which check_trees reports.
  task_t* last = nullptr;
};

// Collects the first disagreement; later checks add nothing once one is found.
class disagreement {
 public:
  // Returns true once anything has been found, not just for this check, so a caller that returns
  // on it also stops for an earlier find whose result was ignored. The parts are formatted for the
  // first find alone, but the arguments are evaluated on each call and must be valid even when the
  // check holds.
  template <typename... Parts>
  bool found(bool broken, const Parts&... parts) {
    if (broken && text_.empty()) {
      std::ostringstream out;
      (out << ... << parts);
      text_ = out.str();
    }
    return !text_.empty();
  }
  bool any() const { return !text_.empty(); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Each search starts one past the last hit, so the result ascends and can be compared with a
// sorted vector: for a set of 2 and 5, the searches from 0, 3 and 6 give 2, 5 and none.
std::vector<std::size_t> members_of(const lowest_set& set) {
  std::vector<std::size_t> members;
  for (std::size_t p = set.lowest_from(0); p != lowest_set::none; p = set.lowest_from(p + 1)) {
    members.push_back(p);
  }
  return members;
}

// Gives up at `limit` + 1, so a list that loops yields a length that is too large instead of
// hanging: with a limit of 3 it stops at 4.
template <class T, class HookOf>
std::size_t length_of(const intrusive_list<T, HookOf>& list, std::size_t limit) {
  std::size_t length = 0;
  for (auto it = list.begin(); it != list.end() && length <= limit; ++it) ++length;
  return length;
}

// Invariants 1 to 5 and 9, record by record; fills `trees` with what each holds.
void check_records(std::unordered_map<tree_state*, tree_count>& trees, disagreement& out) {
  auto& registry = task_registry();
  for (std::size_t i = 0; i < registry.size() && !out.any(); ++i) {
    task_t& record = *registry[i];
    tree_state* const tree = task_index::tree(record);
    // The bound is tested before the table is indexed, and `in_use` must match the tree pointer
    // before the code below uses that pointer to tell free records from used ones.
    if (out.found(record.index.position() != i, "record ", i, " is filed at position ",
                  record.index.position()) ||
        out.found(i >= index_of_tasks().records.size() || index_of_tasks().records[i] != &record,
                  "the index's table does not hold record ", i, " at its position") ||
        out.found(record.in_use != (tree != nullptr), "record ", i,
                  record.in_use ? " is in use without a tree" : " is free but has a tree")) {
      return;
    }
    if (!tree) {
      out.found(record.body || record.blocking_work || record.stoppable_work, "free record ", i,
                " still holds a body or blocking work");
      out.found(task_index::unmarked_link(record).linked(), "free record ", i,
                " stands in a list of unmarked members");
      out.found(task_index::admitted_in(record) != nullptr, "free record ", i,
                " counts as admitted");
      continue;
    }
    tree_count& count = trees[tree];
    ++count.members;
    // Joined or finished counts as done, the same rule as chain_has_joined: of three members with
    // one joined, one finished and one running, this counts 1.
    if (!record.joined && !record.finished) ++count.not_done;
    // A sound chain has exactly one member without a `next`; a second one means that the tree's
    // records form more than one chain.
    if (!record.next) {
      if (out.found(count.last != nullptr, "record ", i, " ends a chain of a tree whose chain ends already")) {
        return;
      }
      count.last = &record;
    }
    if (record.prev) {
      out.found(task_index::tree(*record.prev) != tree, "record ", i,
                " follows a member of another tree");
    }
    // Checked in one direction: a marked record that is still linked passes, since
    // set_pending_mark sets the flag without touching the index.
    out.found(!record.cancelled && !task_index::unmarked_link(record).linked(), "unmarked record ",
              i, " is missing from its tree's list");
    out.found(record.groups != tree->of_class->mask, "record ", i, " has groups ", record.groups,
              " in a tree of mask ", tree->of_class->mask);
    out.found(record.priority != tree->priority, "record ", i, " has priority ", record.priority,
              " in a tree of priority ", tree->priority);
    mask_class* const admitted_in = task_index::admitted_in(record);
    out.found(record.admitted != (admitted_in != nullptr), "record ", i,
              record.admitted ? " is admitted but not counted" : " is counted but not admitted");
    out.found(admitted_in && admitted_in != tree->of_class, "record ", i,
              " counts as admitted in another class than its tree's");
  }
}

// Invariants 4 to 6 and 9, tree by tree.
void check_trees(const std::unordered_map<tree_state*, tree_count>& trees, disagreement& out) {
  std::vector<std::size_t> tails;
  for (const auto& [tree, count] : trees) {
    // Worked out before the null check below because the messages use it; a tree without a last
    // member shows as none.
    const std::size_t tail_at = count.last ? count.last->index.position() : lowest_set::none;
    if (out.found(tree->members != count.members, "the tree ending at ", tail_at, " counts ",
                  tree->members, " members for ", count.members) ||
        out.found(tree->not_done != count.not_done, "the tree ending at ", tail_at, " counts ",
                  tree->not_done, " members not done for ", count.not_done) ||
        out.found(tree->tail != count.last, "the tree ending at ", tail_at, " has another tail") ||
        out.found(count.last == nullptr, "a tree in use has no last member")) {
      return;
    }
    std::uint32_t chained = 0;
    // Stops one past the expected count, so a loop in the `prev` links ends as a mismatch. With
    // three members, a chain cut after two gives 2, and a looping one gives 4.
    for (const task_t* m = count.last; m && chained <= count.members; m = m->prev) ++chained;
    if (out.found(chained != count.members, "the chain ending at ", tail_at, " holds ", chained,
                  " of its tree's ", count.members, " members"))
      return;
    // A tree is filed under its tail's position once no member is left to wait for: with the tail
    // at 7, `not_done` 0 expects 7 and `not_done` 1 expects none.
    const std::size_t ready = count.not_done == 0 ? tail_at : lowest_set::none;
    if (out.found(tree->ready_at != ready, "the tree ending at ", tail_at, " is filed ready at ",
                  tree->ready_at, " instead of ", ready))
      return;
    if (ready != lowest_set::none) tails.push_back(ready);
    // Measured with a limit first, because the loop over the same list below has none of its own.
    const std::size_t listed = length_of(tree->unmarked_members, count.members);
    if (out.found(listed > count.members, "the tree ending at ", tail_at,
                  " lists more unmarked members than it has"))
      return;
    for (task_t& member : tree->unmarked_members) {
      if (out.found(task_index::tree(member) != tree, "the tree ending at ", tail_at,
                    " lists record ", member.index.position(), " of another tree"))
        return;
    }
    // Equality is the fault here: a tree must stand in its class's list exactly when its own list
    // has members.
    out.found(tree->unmarked_link.linked() == tree->unmarked_members.empty(), "the tree ending at ",
              tail_at, tree->unmarked_members.empty() ? " stands in its class's list with no member"
                                                   : " lists members but not itself");
  }
  if (out.any()) return;
  // The map yields trees in no set order, while members_of ascends, so the vectors compare
  // properly only after sorting.
  std::sort(tails.begin(), tails.end());
  out.found(members_of(index_of_tasks().complete_tails) != tails,
            "the set of complete tails disagrees with the trees");
}

// Invariants 7, 8 and 10, class by class.
void check_classes(const std::unordered_map<tree_state*, tree_count>& trees, disagreement& out) {
  auto& index = index_of_tasks();
  // Ordered by priority inside each class, so that the counts come out ascending, like
  // `lower_trees`.
  std::map<mask_class*, std::map<std::int32_t, std::uint32_t>> by_priority;
  for (const auto& entry : trees) ++by_priority[entry.first->of_class][entry.first->priority];
  std::map<mask_class*, std::size_t> admitted;
  std::size_t admitted_total = 0;
  for (const auto& record : task_registry()) {
    if (mask_class* const of = task_index::admitted_in(*record)) {
      ++admitted[of];
      ++admitted_total;
    }
  }
  out.found(index.admitted != admitted_total, "the index counts ", index.admitted,
            " admitted records for ", admitted_total);
  const std::size_t classes = index.classes ? index.classes->size() : 0;
  std::set<mask_class*> active;
  // A class can stand in the list once at most, so more steps than there are classes prove a loop.
  std::size_t walked = 0;
  for (mask_class& of : index.active_classes) {
    if (out.found(++walked > classes, "the active classes' list loops")) return;
    active.insert(&of);
  }
  if (!index.classes) return;
  for (const auto& [mask, owned] : *index.classes) {
    mask_class& of = *owned;
    const auto counted = by_priority.find(&of);
    std::vector<std::pair<std::int32_t, std::uint32_t>> wanted;
    if (counted != by_priority.end()) wanted.assign(counted->second.begin(), counted->second.end());
    std::vector<std::pair<std::int32_t, std::uint32_t>> kept = of.lower_trees;
    // The top priority goes last, as the highest. Trees at priorities 1, 1 and 5 are kept as lower
    // (1, 2) and top (5, 1), which together equal the recount.
    if (of.top_trees != 0) kept.emplace_back(of.top_priority, of.top_trees);
    // The second test catches what the comparison would accept: lower counts that are right in
    // themselves while no tree is filed as the top.
    out.found(kept != wanted || (of.top_trees == 0 && !of.lower_trees.empty()), "class ", mask,
              " counts its trees by priority wrongly");
    out.found(!wanted.empty() && active.count(&of) == 0, "class ", mask,
              " has trees but is not active");
    out.found(of.admitted != admitted[&of], "class ", mask, " counts ", of.admitted,
              " admitted records for ", admitted[&of]);
    std::size_t listed = 0;
    // Membership in `trees` is tested before the tree's class is read, and the running count ends
    // a looping list.
    for (tree_state& tree : of.unmarked_trees) {
      if (out.found(++listed > trees.size() || !trees.count(&tree) || tree.of_class != &of,
                    "class ", mask, " lists a tree that is not one of its trees in use"))
        return;
    }
  }
  std::size_t spare = 0;
  for (tree_state* tree = index.spare_trees; tree; tree = tree->next_spare) {
    if (out.found(++spare > task_registry().size() || trees.count(tree) != 0 ||
                      !tree->unmarked_members.empty(),
                  "the spare trees hold a tree in use or loop") ||
        out.found(tree->members != 0 || tree->not_done != 0 || tree->tail != nullptr ||
                      tree->ready_at != lowest_set::none,
                  "a spare tree keeps members, a tail or a complete tail"))
      return;
  }
  // Each record carries room for one tree, and a tree in use takes one up however many members it
  // has. Five records, with two trees of two and one members, leave three spare: 3 + 2 = 5.
  out.found(spare + trees.size() != task_registry().size(), "there are ", spare,
            " spare trees and ", trees.size(), " in use for ", task_registry().size(),
            " records");
}

}  // namespace

std::string verify_index() {
  disagreement out;
  std::vector<std::size_t> free;
  std::vector<std::size_t> shells;
  const auto& registry = task_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (registry[i]->in_use) {
      // A free record with a fiber belongs in `free_records`, one without in `free_shells`;
      // positions are pushed in ascending order, so neither vector needs sorting.
      out.found(!registry[i]->fiber, "record ", i, " is in use without a fiber");
    } else {
      (registry[i]->fiber ? free : shells).push_back(i);
    }
  }
  out.found(members_of(index_of_tasks().free_records) != free,
            "the set of free records disagrees with the records' in_use and fibers");
  out.found(members_of(index_of_tasks().free_shells) != shells,
            "the set of free shells disagrees with the records' in_use and fibers");
  // check_records looks no further than the registry's own positions, so surplus entries in the
  // table would show here alone.
  out.found(index_of_tasks().records.size() != registry.size(), "the index's table holds ",
            index_of_tasks().records.size(), " records for the registry's ", registry.size());
  std::unordered_map<tree_state*, tree_count> trees;
  if (!out.any()) check_records(trees, out);
  if (!out.any()) check_trees(trees, out);
  if (!out.any()) check_classes(trees, out);
  return out.take();
}

}  // namespace tideloom
