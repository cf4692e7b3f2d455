/*
 * Walks the task registry and turns each broken rule into a line of text that names the record at
 * fault. The rules on one record, its links and its state, are checked first; then come those over
 * the whole registry: chains, admission, progress, counts of live objects and the index. All the
 * checks append to one list, which is handed out at the end. A broken rule does not stop the
 * checks after it, so a single breakage can show up as several lines.
 */
#include "registry_invariants.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "narrow_text.h"
#include "testing.h"

using namespace tideloom;

namespace reliability {

namespace {

using demo::kind_of;
using demo::task_kinds;

// Looks the record up by address, so the number is its place in the registry. The kind's name is
// left out when kind_of gives task_kinds.size(), its answer for a body that is no demo body.
std::string name_of(const task_t& record) {
  const auto& registry = task_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (registry[i].get() == &record) {
      std::ostringstream out;
      out << "record " << i;
      const std::size_t kind = kind_of(record.body);
      if (kind < task_kinds.size()) {
        out << " (" << tideloom::test_support::narrow(task_kinds[kind].name) << ")";
      }
      return out.str();
    }
  }
  return "a record outside the registry";
}

// Compares addresses and never reads through the argument, so a link can be tested here before
// anything follows it.
bool in_registry(const task_t* record) {
  const auto& registry = task_registry();
  return std::any_of(registry.begin(), registry.end(),
                     [record](const auto& owned) { return owned.get() == record; });
}

// Parked inside spawn: the child it spawned stands right after it and still waits
// for admission, or is itself parked inside a spawn of its own.
bool parked_in_spawn(const task_t& record, std::size_t depth_left) {
  const task_t* child = record.next;
  // The depth bounds the recursion should the links loop; callers start it at the registry's size,
  // which no chain without a loop exceeds. With A, B, C linked and only C unadmitted, A recurses
  // into B with depth 2, and B finds C waiting: both are parked.
  if (child == nullptr || child->prev != &record || depth_left == 0) return false;
  return !child->admitted || parked_in_spawn(*child, depth_left - 1);
}

class fault_list {
 public:
  // Streams all parts into one line, so text, numbers and sizes can be mixed in a call.
  template <typename... Parts>
  void add(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    faults_.push_back(out.str());
  }
  // Moves the lines out, so it is called once, after the last check.
  std::vector<std::string> take() { return std::move(faults_); }

 private:
  std::vector<std::string> faults_;
};

void check_links(const task_t& record, fault_list& faults) {
  if (!record.in_use && (record.prev || record.next)) {
    faults.add(name_of(record), " is not in use but still linked");
  }
  if (const task_t* next = record.next) {
    if (!in_registry(next)) {
      faults.add(name_of(record), ".next points outside the registry");
      // Nothing may be read through a link to an unknown address. Leaving here also skips the
      // checks of this record's prev.
      return;
    }
    if (next->prev != &record) faults.add(name_of(record), ".next.prev is not itself");
    if (!next->in_use) faults.add(name_of(record), ".next is not in use");
    if (next->tree_id != record.tree_id) faults.add(name_of(record), ".next is of another tree");
  }
  // The tree is not compared again on this side: when prev.next is this record, the pass over prev
  // has compared the two.
  if (const task_t* prev = record.prev) {
    if (!in_registry(prev)) {
      faults.add(name_of(record), ".prev points outside the registry");
      return;
    }
    if (prev->next != &record) faults.add(name_of(record), ".prev.next is not itself");
    if (!prev->in_use) faults.add(name_of(record), ".prev is not in use");
  }
}

void check_state(const task_t& record, fault_list& faults) {
  const bool in_thread = record.in_thread.load(std::memory_order_acquire);
  if (!record.in_use) {
    if (record.admitted || record.waiting || in_thread) {
      faults.add(name_of(record), " is free but admitted, waiting or in a thread");
    }
    return;
  }
  if (record.waiting && in_thread) faults.add(name_of(record), " waits in join and in a thread");
  if (record.waiting && !record.joined) faults.add(name_of(record), " waits without having joined");
  // In a settled program no task is running, so a record in use must have one of these four
  // reasons to stand still. The spawn test stands last because it alone follows links, and is
  // skipped when a plain flag already explains the record.
  const bool parked = record.waiting || in_thread || !record.admitted ||
                      parked_in_spawn(record, task_registry().size());
  if (!parked) {
    faults.add(name_of(record),
               " is in use but neither waits in join, nor in blocking work, nor inside spawn, "
               "nor for admission");
  }
  // A body is dropped when its run ends: a record in use without one waits in the
  // join that ends its run.
  if (!record.body) {
    if (!record.waiting) faults.add(name_of(record), " has dropped its body but does not wait in join");
  } else if (kind_of(record.body) == task_kinds.size()) {
    faults.add(name_of(record), " carries no demo body");
  }
}

void check_chains_end(fault_list& faults) {
  const auto& registry = task_registry();
  for (const auto& record : registry) {
    // Walks start at heads, records in use without a prev, so a well-linked chain is walked once
    // and not again from each member.
    if (!record->in_use || record->prev) continue;
    std::size_t length = 0;
    for (const task_t* member = record.get(); member; member = member->next) {
      // With 3 records, a fourth step means that some record was met twice.
      if (++length > registry.size()) {
        faults.add("the chain headed by ", name_of(*record), " loops");
        break;
      }
    }
  }
}

// The demo's two masks, 1 and 2, share no group, so a waiting task can never be
// cancelled (only a running task of its own group could) and so never enters
// unadmitted: the admitted tasks in use always share one mask.
void check_admission(fault_list& faults) {
  std::set<std::uint32_t> masks;
  for (const auto& record : task_registry()) {
    if (record->in_use && record->admitted) masks.insert(record->groups);
  }
  if (masks.size() > 1) faults.add("admitted tasks of ", masks.size(), " different masks are in use");
}

// Whatever is parked is waiting for some blocking work to end: when none runs,
// every complete chain has been resumed and every waiting spawn admitted.
void check_progress(fault_list& faults) {
  const auto& registry = task_registry();
  const bool any_work =
      std::any_of(registry.begin(), registry.end(),
                  [](const auto& record) { return record->in_thread.load(std::memory_order_acquire); });
  if (any_work) return;
  for (const auto& record : registry) {
    if (record->in_use) faults.add(name_of(*record), " is parked for ever: no blocking work runs");
  }
}

void check_layer_counts(std::size_t peak_in_use, fault_list& faults) {
  const auto& registry = task_registry();
  const std::size_t working = static_cast<std::size_t>(std::count_if(
      registry.begin(), registry.end(),
      [](const auto& record) { return record->in_thread.load(std::memory_order_acquire); }));
  // A record no longer in use is expected to be reused before another is made, so the registry may
  // not outgrow the peak: 5 records against a peak of 4 are a fault, 4 against 5 are not. A caller
  // that knows no peak passes the registry's own size, which satisfies this check.
  if (registry.size() > peak_in_use) {
    faults.add(registry.size(), " records exist but at most ", peak_in_use, " were in use at once");
  }
  // Compared with all records, not just those in use: a free record keeps its fiber.
  if (const std::size_t fibers = tideloom::test_kit::live_fibers(); fibers != registry.size()) {
    faults.add(fibers, " fibers live for ", registry.size(), " records");
  }
  if (const std::size_t threads = tideloom::test_kit::live_background_threads(); threads != working) {
    faults.add(threads, " background threads live for ", working, " tasks in blocking work");
  }
  // Handles are counted apart from threads, so one left open after its thread has ended still
  // shows.
  if (const std::size_t handles = tideloom::test_kit::open_thread_handles(); handles != working) {
    faults.add(handles, " thread handles open for ", working, " tasks in blocking work");
  }
}

}  // namespace

std::vector<std::string> registry_faults(std::size_t peak_in_use) {
  fault_list faults;
  for (const auto& record : task_registry()) {
    check_links(*record, faults);
    check_state(*record, faults);
  }
  check_chains_end(faults);
  check_admission(faults);
  check_progress(faults);
  check_layer_counts(peak_in_use, faults);
  if (const std::string index = verify_index(); !index.empty()) faults.add("the index: ", index);
  return faults.take();
}

}  // namespace reliability
