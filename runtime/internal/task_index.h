// What the runtime keeps beside the registry so that a call costs what it changes,
// not what the registry holds: the free records, admission counts by group mask,
// and per tree the aggregates that claims and scheduling passes read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tideloom {

struct task_t;
struct mask_class;

// A root task and every task spawned under it. Its in-use members are exactly the
// members of one chain, and all share its groups and priority.
struct tree_state {
  mask_class* of_class = nullptr;
  std::int32_t priority = 0;
  std::uint32_t members = 0;
  // Members with neither `joined` nor `finished` set: the chain is complete at 0.
  std::uint32_t not_done = 0;
  task_t* tail = nullptr;
  // The tail's position while it stands in the set of complete chains' tails.
  std::size_t ready_at = static_cast<std::size_t>(-1);
  // Members that may still be unmarked; ones marked behind the index's back are
  // dropped when a claim comes by.
  task_t* maybe_unmarked = nullptr;
  tree_state* unmarked_prev = nullptr;
  tree_state* unmarked_next = nullptr;
  bool listed_unmarked = false;
  tree_state* next_spare = nullptr;
};

// A record's own part of the index.
struct task_index_entry {
  std::size_t position = 0;
  tree_state* tree = nullptr;
  task_t* unmarked_prev = nullptr;
  task_t* unmarked_next = nullptr;
  bool listed_unmarked = false;
  // The class whose admitted count this record adds to, while it does.
  mask_class* admitted_in = nullptr;
  // Every record brings one tree's storage, so trees never outnumber it.
  tree_state spare_tree;
};

}  // namespace tideloom
