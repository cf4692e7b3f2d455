#include "in_use_probe.h"

#include <chrono>
#include <cstring>
#include <ostream>
#include <streambuf>

#include <tideloom/diagnostics.h>

#include "registry_invariants.h"

using namespace tideloom;

namespace reliability {

namespace {

void raise_to(std::atomic<std::size_t>& peak, std::size_t count) {
  std::size_t seen = peak.load();
  while (seen < count && !peak.compare_exchange_weak(seen, count)) {
  }
}

// Counts a dump's task lines and reads its closing count, allocating nothing:
// the probe runs under failing allocations too.
class dump_counter final : public std::streambuf {
 public:
  std::size_t task_lines = 0;
  std::size_t counted = static_cast<std::size_t>(-1);

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c != '\n') {
      if (length_ < sizeof line_ - 1) line_[length_++] = static_cast<char>(c);
      return c;
    }
    line_[length_] = '\0';
    constexpr const char count_prefix[] = "tasks in use: ";
    if (std::strncmp(line_, "task #", 6) == 0) ++task_lines;
    if (std::strncmp(line_, count_prefix, sizeof count_prefix - 1) == 0) {
      counted = std::strtoul(line_ + sizeof count_prefix - 1, nullptr, 10);
    }
    length_ = 0;
    return c;
  }

 private:
  char line_[512];
  std::size_t length_ = 0;
};

std::atomic<int> stall_reports{0};

void note_stall(const stall&) { stall_reports.fetch_add(1); }

// Far above what any step of the program takes, and counted in real time, so a
// run on the test clock stalls only if a single dispatch really hangs.
constexpr std::chrono::milliseconds generous_stall_threshold{5000};

}  // namespace

in_use_probe::in_use_probe(failure_ledger& failures) : failures_(failures) {
  installed_task_observer = this;
}

in_use_probe::~in_use_probe() { installed_task_observer = nullptr; }

std::size_t in_use_probe::peak(std::size_t settled_count) {
  raise_to(peak_, settled_count);
  return peak_.load();
}

void in_use_probe::spawned(task_view, task_view) noexcept {
  // On the UI thread, with the new record already taken: every rise of the count is a spawn.
  raise_to(peak_, records_in_use());
  if (!guard_installed_) {
    guard_installed_ = true;
    try {
      set_stall_handler(generous_stall_threshold, note_stall);
    } catch (...) {
      // No thread for the guard: the run goes on unguarded, as a program's would.
    }
  }
  check_dump();
}

void in_use_probe::check_dump() noexcept {
  dump_counter counter;
  std::ostream out{&counter};
  dump_tasks(out);
  const std::size_t in_use = records_in_use();
  if (counter.task_lines != in_use || counter.counted != in_use) dump_miscounted_.store(true);
}

std::string in_use_probe::faults() const {
  std::string text;
  if (dump_miscounted_.load()) text += "a dump of the tasks did not count the records in use; ";
  if (const int stalls = stall_reports.load(); stalls != 0) {
    text += "the stall guard reported " + std::to_string(stalls) + " time(s)";
  }
  return text;
}

void in_use_probe::finished(task_view task, bool cancelled) noexcept {
  check_dump();
  try {
    failures_.task_finished(task, cancelled);
  } catch (...) {
    // Out of memory: the ledger then reports the failure as never seen to end a task.
  }
}

}  // namespace reliability
