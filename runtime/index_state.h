// The index's own state, shared by the file that keeps it and the one that checks it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/operations.h"

namespace tideloom {

// The index's one way into a record's private entry.
struct task_index {
  static std::size_t& position(task_t& task) noexcept { return task.index.position_; }
  static tree_state*& tree(task_t& task) noexcept { return task.index.tree_; }
  static tree_state* tree(const task_t& task) noexcept { return task.index.tree_; }
  static list_hook<task_t>& unmarked_link(task_t& task) noexcept {
    return task.index.unmarked_link_;
  }
  static mask_class*& admitted_in(task_t& task) noexcept { return task.index.admitted_in_; }
  static tree_state& spare_tree(task_t& task) noexcept { return task.index.spare_tree_; }
};

struct unmarked_member_link {
  list_hook<task_t>& operator()(task_t& task) const noexcept {
    return task_index::unmarked_link(task);
  }
};

struct unmarked_tree_link {
  list_hook<tree_state>& operator()(tree_state& tree) const noexcept { return tree.unmarked_link; }
};

struct active_class_link {
  list_hook<mask_class>& operator()(mask_class& of) const noexcept;
};

// The trees in use whose groups are one mask, and what admission and claims ask of them.
struct mask_class {
  std::uint32_t mask = 0;
  // Admitted records in use of this mask.
  std::size_t admitted = 0;
  // The highest priority of a tree in use of this mask, and how many trees hold
  // it; no trees while the class has none. Kept apart from the lower ones so that
  // a tree of the highest or only priority opens and closes without the vector.
  std::int32_t top_priority = 0;
  std::uint32_t top_trees = 0;
  // How many trees in use hold each lower priority, in ascending order of priority.
  std::vector<std::pair<std::int32_t, std::uint32_t>> lower_trees;
  // Trees that may hold unmarked members.
  intrusive_list<tree_state, unmarked_tree_link> unmarked_trees;
  list_hook<mask_class> active_link;
};

inline list_hook<mask_class>& active_class_link::operator()(mask_class& of) const noexcept {
  return of.active_link;
}

// Constant-initialised (see index_of_tasks), so every member starts empty without
// running code; the table of classes is made with the first class.
struct index_state {
  lowest_set free_records;
  // Free records whose fiber and stack were given back; taken after free_records.
  lowest_set free_shells;
  lowest_set complete_tails;
  // The registry's records by position, so that the first free one is found
  // without the registry's lookup.
  std::vector<task_t*> records;
  std::optional<std::unordered_map<std::uint32_t, std::unique_ptr<mask_class>>> classes;
  // The class found last, or null; a lookup tries it first.
  mask_class* last_class = nullptr;
  // Classes with a tree in use; a claim looks at no other.
  intrusive_list<mask_class, active_class_link> active_classes;
  std::size_t admitted = 0;
  tree_state* spare_trees = nullptr;
  // Reused by claims that an observer watches, so that reporting allocates only
  // once: the members to mark, in the order they are marked, and the same in
  // registry order, the order they are reported in.
  std::vector<task_t*> marked;
  std::vector<task_t*> reported;
};

// Never destroyed: records that outlive the registry at exit may still sign off.
index_state& index_of_tasks();

}  // namespace tideloom
