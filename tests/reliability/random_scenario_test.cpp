// The program under random clicks and passes of virtual time, many seeds, each
// in a process of its own, and again without the observer for the same transcript. TIDELOOM_SEEDS, TIDELOOM_FIRST_SEED, TIDELOOM_STEPS and
// TIDELOOM_JOBS size the run; TIDELOOM_SEED replays one seed.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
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

// The first line where two transcripts part, or empty when they agree.
std::string first_difference(const std::string& observed, const std::string& unobserved) {
  std::istringstream with{observed};
  std::istringstream without{unobserved};
  std::string line_with;
  std::string line_without;
  for (int line = 1;; ++line) {
    const bool more_with = static_cast<bool>(std::getline(with, line_with));
    const bool more_without = static_cast<bool>(std::getline(without, line_without));
    if (!more_with && !more_without) return {};
    if (more_with != more_without || line_with != line_without) {
      return "line " + std::to_string(line) + ": observed \"" + (more_with ? line_with : "(end)") +
             "\", unobserved \"" + (more_without ? line_without : "(end)") + "\"";
    }
  }
}

// Runs the seed without the observer in a child of its own, then with it here:
// the runtime depends on nothing the observer does, so the transcripts agree.
std::string run_observed_and_not(const scenario_options& options, unsigned timeout_seconds) {
  scenario_options unobserved_options = options;
  unobserved_options.observed = false;
  // A report starts with "seed"; a transcript with a time, so the two never mix up.
  const std::string unobserved = output_of_a_child(
      [&] {
        scenario_result result = run_scenario(unobserved_options);
        return result.report.empty() ? result.transcript : result.report;
      },
      timeout_seconds);
  if (unobserved.starts_with("seed")) return unobserved;
  const scenario_result observed = run_scenario(options);
  if (!observed.report.empty()) return observed.report;
  const std::string difference = first_difference(observed.transcript, unobserved);
  if (difference.empty()) return {};
  return "seed " + std::to_string(options.seed) +
         ": the transcript without the observer differs at " + difference +
         "\nreplay with TIDELOOM_SEED=" + std::to_string(options.seed) +
         " TIDELOOM_STEPS=" + std::to_string(options.steps) + "\n";
}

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

  const auto failures = run_seeds(batch, [steps, &batch](std::uint64_t seed) {
    return run_observed_and_not({seed, steps, closes_while_parked(seed)}, batch.timeout_seconds);
  });
  for (const auto& failure : failures) ADD_FAILURE() << failure.report;
  std::cout << batch.count << " seeds x " << steps << " steps, from seed " << batch.first_seed
            << ": " << batch.count - failures.size() << " passed, " << failures.size()
            << " failed\n";
}
