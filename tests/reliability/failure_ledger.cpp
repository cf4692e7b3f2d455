/*
 * Matches two records of the same event: the failure handler notes each task whose exception it
 * hears, and the observer's call notes each task that ended cancelled while holding an error. Both
 * lists are filled under one mutex and compared on request by `faults`. The handler is a plain
 * static function, so it finds the ledger through a file-wide pointer.
 */
#include "failure_ledger.h"

#include <algorithm>

#include "internal/record.h"

using namespace tideloom;

namespace reliability {

namespace {

failure_ledger* installed = nullptr;

// The generation keeps two tasks served by the same record apart; the address alone would make the
// second one's failure look like a repeat.
std::pair<const void*, std::uint64_t> key_of(task_view task) {
  const task_t* const record = record_of(task);
  return {record, record->generation};
}

}  // namespace

failure_ledger::failure_ledger() {
  // Set before the handler is installed, since `handle` dereferences it unchecked; the destructor
  // undoes both in reverse order.
  installed = this;
  set_failure_handler(handle);
}

failure_ledger::~failure_ledger() {
  set_failure_handler(nullptr);
  installed = nullptr;
}

void failure_ledger::handle(task_view task, std::exception_ptr) {
  std::lock_guard lock{installed->mutex_};
  installed->handled_.push_back(key_of(task));
}

void failure_ledger::task_finished(task_view task, bool cancelled) {
  // The demo's bodies catch nothing: a task that holds an error ended by it.
  if (!cancelled || !record_of(task)->error) return;
  std::lock_guard lock{mutex_};
  ended_by_error_.push_back(key_of(task));
}

std::vector<std::string> failure_ledger::faults(bool all_done) const {
  std::lock_guard lock{mutex_};
  std::vector<std::string> found;
  auto handled = handled_;
  std::sort(handled.begin(), handled.end());
  if (std::adjacent_find(handled.begin(), handled.end()) != handled.end()) {
    found.push_back("a failure reached the handler twice");
  }
  for (const task_key& ended : ended_by_error_) {
    if (!std::binary_search(handled.begin(), handled.end(), ended)) {
      found.push_back("a task ended by an exception that never reached the handler");
      break;
    }
  }
  // The loop above misses a failure handled for a task that did not end by it: with a and b
  // handled but only a ended, a is found and just the sizes, 2 and 1, differ.
  if (all_done && handled_.size() != ended_by_error_.size()) {
    found.push_back(std::to_string(handled_.size()) + " failures handled but " +
                    std::to_string(ended_by_error_.size()) + " tasks ended by one");
  }
  return found;
}

std::size_t failure_ledger::failures() const {
  std::lock_guard lock{mutex_};
  return handled_.size();
}

}  // namespace reliability
