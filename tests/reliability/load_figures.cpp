// Load figures for docs/performance.md, each measured in a fresh process:
//   1. how many tasks the machine holds parked at once on 1 MiB reserved stacks,
//      and what each costs in resident memory and kernel mappings;
//   2. what spawn does when the system refuses a new stack;
//   3. how many clicks per second the program handles with 1,000 tasks parked;
//   4. how many clicks can wait for admission at once, each nesting a loop, and
//      that clicks past the bound are refused while the program goes on.
// Usage: load_figures [tasks to park, default 100000] [figure names: parked limit clicks nested]
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "gate.h"
#include "message_loop.h"
#include "process_memory.h"
#include "program_driver.h"
#include "registry_invariants.h"
#include "internal/operations.h"
#include "testing.h"

using namespace tideloom;

namespace {

using clock_type = std::chrono::steady_clock;

// The figures named on the command line; empty for all of them.
std::string wanted_figures;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Figures in KiB, as the table gives them.
struct process_use {
  std::size_t resident_kib = 0;
  std::size_t virtual_kib = 0;
  std::size_t mappings = 0;
};

process_use read_process_use() {
  const tideloom::test_support::memory_use use = tideloom::test_support::read_memory_use();
  return {use.resident_bytes / 1024, use.virtual_bytes / 1024, use.mappings};
}

std::size_t max_map_count() {
  std::ifstream file("/proc/sys/vm/max_map_count");
  std::size_t count = 0;
  file >> count;
  return count;
}

using tideloom::test_support::dispatch_queued;
using tideloom::test_support::gate;
using tideloom::test_support::pump_until;
using tideloom::test_support::records_in_use;

// Group mask 0 meets no group, so no claim cancels anything and all are admitted.
constexpr std::uint32_t no_group = 0;

struct parked_outcome {
  std::size_t parked = 0;
  std::string stopped_by;
};

// Parks tasks in pairs, a root and its child, both in join, behind `held`,
// until `wanted` are parked or spawn refuses, the root's or the child's.
parked_outcome park_pairs(std::size_t wanted) {
  parked_outcome outcome;
  // A refused child is thrown inside its root, which then reports it here and
  // ends; the root's own spawn runs its body up to its join before returning.
  std::string child_refused_by;
  // Counted as they park, since counting the records in use walks the whole registry.
  while (outcome.parked < wanted && child_refused_by.empty()) {
    try {
      task_options_t{no_group, 0, false}.spawn([&child_refused_by] {
        try {
          task_options_t{}.spawn([] { join(); });
        } catch (const std::exception& error) {
          child_refused_by = std::string("(the child's) ") + error.what();
          return;
        }
        join();
      });
    } catch (const std::exception& error) {
      outcome.stopped_by = error.what();
      break;
    }
    outcome.parked += 2;
  }
  if (outcome.stopped_by.empty()) outcome.stopped_by = child_refused_by;
  outcome.parked = records_in_use() - 1;
  return outcome;
}

int parked_at_once(std::size_t wanted) {
  gate held;
  task_options_t{no_group, 0, false}.spawn([&held] { run_blocking([&held] { held.wait(); }); });
  const process_use before = read_process_use();
  const auto start = clock_type::now();
  const parked_outcome outcome = park_pairs(wanted);
  const double parking = seconds_since(start);
  const process_use after = read_process_use();
  const auto tasks = static_cast<double>(outcome.parked);
  std::printf("parked at once: %zu tasks (a root and its child each, all in join) in %.1f s%s%s\n",
              outcome.parked, parking, outcome.stopped_by.empty() ? "" : "; spawn then threw: ",
              outcome.stopped_by.c_str());
  std::printf("  resident memory per parked task: %.1f KiB (%zu MiB in all)\n",
              static_cast<double>(after.resident_kib - before.resident_kib) / tasks,
              (after.resident_kib - before.resident_kib) / 1024);
  std::printf("  address space reserved: %.1f GiB; kernel mappings: %zu -> %zu (%.3f per task; "
              "vm.max_map_count %zu)\n",
              static_cast<double>(after.virtual_kib - before.virtual_kib) / (1024.0 * 1024.0),
              before.mappings, after.mappings,
              (static_cast<double>(after.mappings) - static_cast<double>(before.mappings)) / tasks,
              max_map_count());
  dispatch_queued();
  const auto resume = clock_type::now();
  held.open();
  pump_until([] { return records_in_use() == 0; });
  std::printf("  all resumed and ended in %.2f s\n", seconds_since(resume));
  return 0;
}

// Caps the address space a little above what the process holds, so that a new
// stack is refused after a few hundred tasks, and looks at what spawn does then.
int at_the_limit() {
  gate held;
  task_options_t{no_group, 0, false}.spawn([&held] { run_blocking([&held] { held.wait(); }); });
  const process_use now = read_process_use();
  const rlim_t cap = (static_cast<rlim_t>(now.virtual_kib) + 512 * 1024) * 1024;
  const rlimit limit{cap, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    std::printf("at the limit: cannot cap the address space\n");
    held.open();
    return 1;
  }
  const parked_outcome outcome = park_pairs(1'000'000);
  const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &lifted);
  std::printf("at the limit (address space capped at +512 MiB): %zu tasks parked, then spawn threw: %s\n",
              outcome.parked, outcome.stopped_by.empty() ? "nothing" : outcome.stopped_by.c_str());
  const bool lock_free = tideloom::test_support::registry_lock_free();
  dispatch_queued();
  held.open();
  pump_until([] { return records_in_use() == 0; });
  bool ran_again = false;
  task_options_t{no_group, 0, false}.spawn([&ran_again] { ran_again = true; });
  std::printf("  afterwards: registry lock free: %s; every parked task ended: %s; a new spawn runs: %s\n",
              lock_free ? "yes" : "no", records_in_use() == 0 ? "yes" : "no",
              ran_again ? "yes" : "no");
  return lock_free && ran_again && !outcome.stopped_by.empty() ? 0 : 1;
}

int click_rate(std::size_t parked_chains) {
  tideloom::harness::program_driver program;
  for (std::size_t i = 0; i < parked_chains; ++i) program.click('E');
  const std::size_t parked = records_in_use();
  constexpr int clicks = 2'000;
  const auto start = clock_type::now();
  for (int i = 0; i < clicks; ++i) program.click('D');
  const double elapsed = seconds_since(start);
  std::printf("click rate with %zu tasks parked: %.0f clicks/s (%d clicks on D, each parking one "
              "more task; %zu in use at the end)\n",
              parked, clicks / elapsed, clicks, records_in_use());
  program.close();
  return 0;
}

// Every click while a spawn waits for admission nests one more message loop on
// the UI thread's own stack, up to the runtime's bound; clicks past it are
// refused. Counts how many wait at once and that the program goes on working.
// `reached` lies in memory shared with the parent, which reads it if the child dies.
int nested_waits(std::size_t clicks, std::size_t* reached) {
  tideloom::harness::program_driver program;
  program.click('A');
  for (std::size_t click = 0; click < clicks; ++click) {
    program.click('D');
    *reached = click + 1;
  }
  const std::size_t waiting = records_in_use() - 1;
  std::printf("nested admission waits: %zu of %zu clicks on D wait at once (the bound is %d); "
              "the rest were refused\n",
              waiting, clicks, max_admission_waits);
  program.advance_to(10'000);
  std::printf("  all admitted and ended once A ended: %s\n",
              records_in_use() == 0 ? "yes" : "no");
  program.close();
  return 0;
}

void run(const char* what, const std::function<int()>& figure) {
  if (!wanted_figures.empty() && wanted_figures.find(what) == std::string::npos) return;
  const auto end = reliability::run_in_child(
      [&figure] {
        const int code = figure();
        std::fflush(stdout);
        return code;
      },
      1800);
  if (end.exit_code != 0) std::printf("%s: the measuring process %s\n", what, end.how.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  for (int at = 2; at < argc; ++at) wanted_figures += std::string(argv[at]) + " ";
  run("parked", [wanted] { return parked_at_once(wanted); });
  run("limit", [] { return at_the_limit(); });
  run("clicks", [] { return click_rate(0); });
  run("clicks", [] { return click_rate(250); });
  auto* reached = static_cast<std::size_t*>(
      mmap(nullptr, sizeof(std::size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (reached != MAP_FAILED) {
    *reached = 0;
    run("nested", [reached] { return nested_waits(20'000, reached); });
    if (!wanted_figures.empty() && wanted_figures.find("nested") == std::string::npos) return 0;
    std::printf("  %zu clicks on D were handled\n", *reached);
  }
  return 0;
}
