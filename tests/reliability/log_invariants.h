// What must hold of the program's log, against the clicks that produced it and
// the settled registry: only the known lines, every finished line answering a
// start at least the task's shortest run earlier, and no click without its task.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"
#include "program_driver.h"
#include "registry_invariants.h"

namespace reliability {

// Clicks so far on each of demo::buttons, in its order.
using click_counts = std::array<std::size_t, demo::buttons.size()>;

// Reads the log as it grows; each call looks only at the lines added since the last.
class log_checker {
 public:
  // Every broken fact, one line each; empty when all hold. Must be called while
  // the program has settled, as it reads the registry.
  std::vector<std::string> faults(const std::vector<tideloom::harness::log_line>& lines,
                                  const click_counts& clicks);

  std::size_t started(std::size_t kind) const { return starts_[kind].size(); }
  std::size_t finished(std::size_t kind) const { return finishes_[kind]; }

 private:
  std::size_t lines_read_ = 0;
  std::array<std::vector<std::uint64_t>, demo::task_kinds.size()> starts_{};
  std::array<std::size_t, demo::task_kinds.size()> finishes_{};
};

}  // namespace reliability
