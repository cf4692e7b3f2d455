// One seeded, reproducible run of the real program on the test clock: random
// clicks, clicks while a spawn waits for admission and passes of virtual time,
// with every invariant checked after each step; then all work is let finish,
// checked, and the window closed.
#pragma once

#include <cstdint>
#include <string>

namespace reliability {

struct scenario_options {
  std::uint64_t seed = 0;
  int steps = 2000;
  // Close the window right after the last step, with tasks still parked, instead
  // of letting all work finish first; then only a clean exit is checked.
  bool close_while_parked = false;
  // Run with the test's observer installed, which also checks the peak of records
  // in use and that every failure was seen to end its task.
  bool observed = true;
};

struct scenario_result {
  // Empty when every invariant held; otherwise what broke, where, and how to replay it.
  std::string report;
  // The program's log as it stood at the end, one "<ms> <line>" a line.
  std::string transcript;
};

// The program's state is process-wide: one run per process.
scenario_result run_scenario(const scenario_options& options);

}  // namespace reliability
