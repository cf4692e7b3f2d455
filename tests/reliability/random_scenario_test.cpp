// The program under random clicks and passes of virtual time, many seeds, each
// in a process of its own. TIDELOOM_SEEDS, TIDELOOM_FIRST_SEED, TIDELOOM_STEPS and
// TIDELOOM_JOBS size the run; TIDELOOM_SEED replays one seed.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "scenario.h"
#include "seed_runner.h"

namespace {

using namespace reliability;

// The processors this process may run on, which is what `taskset` narrows.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// One seed in eight closes the window with tasks still parked, to check the exit.
bool closes_while_parked(std::uint64_t seed) { return seed % 8 == 0; }

}  // namespace

TEST(random_scenarios, keep_every_invariant_and_end_with_every_task_done) {
  seed_batch batch;
  if (const char* replay = std::getenv("TIDELOOM_SEED"); replay != nullptr && *replay != '\0') {
    batch.first_seed = from_environment("TIDELOOM_SEED", 1);
    batch.count = 1;
  } else {
    batch.first_seed = from_environment("TIDELOOM_FIRST_SEED", 1);
    batch.count = from_environment("TIDELOOM_SEEDS", 200);
  }
  const int steps = static_cast<int>(from_environment("TIDELOOM_STEPS", 2000));
  batch.parallel = static_cast<unsigned>(
      from_environment("TIDELOOM_JOBS", usable_processors()));
  batch.timeout_seconds = static_cast<unsigned>(from_environment("TIDELOOM_SEED_TIMEOUT", 300));

  const auto failures = run_seeds(batch, [steps](std::uint64_t seed) {
    return run_scenario({seed, steps, closes_while_parked(seed)});
  });
  for (const auto& failure : failures) ADD_FAILURE() << failure.report;
  std::cout << batch.count << " seeds x " << steps << " steps, from seed " << batch.first_seed
            << ": " << batch.count - failures.size() << " passed, " << failures.size()
            << " failed\n";
}
